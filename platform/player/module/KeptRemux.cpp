/*
 * Copies the audio packets of a staging file into a new file of the same container, without
 * decoding them, adding tags and stopping at an optional length. libavformat does the parsing and
 * writing, while FileIo carries its reads, writes and seeks to the two descriptors. Since
 * libavformat's own codes say little about the disk, FileIo notes the system error and RemuxKept
 * reports that in preference to an engine failure. Header, packets, trailer and flush must come in
 * this order, and the result counts as written only after the flush.
 */
#include "platform/player/module/KeptRemux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace tunelark::platform {
namespace {

constexpr int BufferSize = 64 * 1024;

// libavformat's objects, each freed by its own function.
struct InputDeleter {
    // With AVFMT_FLAG_CUSTOM_IO set, closing leaves the I/O context alone; its Io frees it.
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const noexcept {
        if (io != nullptr) {
            // avio_context_free does not free the buffer. It is taken from the context because
            // libavformat may have replaced the one MakeIo allocated.
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
// Options for a writer, which takes out those it used.
struct Options {
    AVDictionary* entries = nullptr;
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    // avformat_write_header swaps the dictionary for one of the unused entries, so whatever
    // entries points to at the end is freed here.
    ~Options() { av_dict_free(&entries); }
};
using InputFormat = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputFormat = std::unique_ptr<AVFormatContext, OutputDeleter>;
using Io = std::unique_ptr<AVIOContext, IoDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// A file descriptor as libavformat's I/O: reads, writes and seeks on it,
// and keeps the first system error.
struct FileIo {
    // Borrowed: nothing here closes it.
    int fd = -1;
    int error = 0;

    // A short read is passed on as it is, since libavformat asks again. The end of the file must
    // be AVERROR_EOF, not 0, and an interrupted call is simply repeated.
    static int Read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FileIo*>(opaque);
        for (;;) {
            const ssize_t n = ::read(self->fd, buffer, static_cast<std::size_t>(size));
            if (n > 0) {
                return static_cast<int>(n);
            }
            if (n == 0) {
                return AVERROR_EOF;
            }
            if (errno != EINTR) {
                self->error = errno;
                return AVERROR(errno);
            }
        }
    }
    static int Write(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FileIo*>(opaque);
        int done = 0;
        // The system may take only part of a block: of 65536 bytes with 40000 taken, the next
        // round writes 25536 from offset 40000.
        while (done < size) {
            const ssize_t n =
                ::write(self->fd, buffer + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A write that takes nothing counts as an I/O error, or the loop would never end.
            if (n <= 0) {
                self->error = n < 0 ? errno : EIO;
                return AVERROR(self->error);
            }
            done += static_cast<int>(n);
        }
        return size;
    }
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<FileIo*>(opaque);
        // This asks for the file's size and must not move the position, so the offset is put back
        // after the look at the end.
        if (whence == AVSEEK_SIZE) {
            const off_t here = ::lseek(self->fd, 0, SEEK_CUR);
            const off_t end = ::lseek(self->fd, 0, SEEK_END);
            ::lseek(self->fd, here, SEEK_SET);
            return end < 0 ? AVERROR(errno) : end;
        }
        // AVSEEK_FORCE is a flag of libavformat's that lseek does not know, so it is masked out.
        const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

// The context keeps the address of file, so the FileIo must outlive the Io. Null means that an
// allocation failed.
Io MakeIo(FileIo& file, bool writing) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    Io io(avio_alloc_context(buffer, BufferSize, writing ? 1 : 0, &file,
                             writing ? nullptr : &FileIo::Read, writing ? &FileIo::Write : nullptr,
                             &FileIo::Seek));
    // Without a context nobody owns the buffer yet; with one, IoDeleter frees it.
    if (!io) {
        av_free(buffer);
    }
    return io;
}

// The demuxer that reads what the engine's writer made for each extension.
const char* DemuxerFor(const std::string& extension) {
    if (extension == "mp3" || extension == "mp2") {
        return "mp3";
    }
    if (extension == "aac") {
        return "aac";
    }
    if (extension == "ogg" || extension == "opus") {
        return "ogg";
    }
    if (extension == "flac") {
        return "flac";
    }
    return "matroska";
}

RemuxResult EngineFailure(const char* what) {
    RemuxResult result;
    result.error = {KeepProblem::EngineFailed, what};
    return result;
}

} // namespace

// Both descriptors must be seekable. After a failure the output may hold part of a file, and
// written is not set.
RemuxResult RemuxKept(int input, int output, const KeptFormat& format,
                      std::optional<std::chrono::duration<double>> length,
                      const std::vector<KeptTag>& tags) {
    RemuxResult result;
    // Bytes of an earlier, longer content would otherwise remain behind the new end.
    if (::lseek(input, 0, SEEK_SET) != 0 || ::lseek(output, 0, SEEK_SET) != 0 ||
        ::ftruncate(output, 0) != 0) {
        result.error = ErrorOf(errno);
        return result;
    }

    // The staging file, in the container its extension chose.
    FileIo inFile{input};
    Io inIo = MakeIo(inFile, false);
    AVFormatContext* opened = avformat_alloc_context();
    if (!inIo || opened == nullptr) {
        avformat_free_context(opened);
        return EngineFailure("out of memory");
    }
    // Set before opening, so that libavformat reads through FileIo and needs no file name.
    opened->pb = inIo.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A failed open frees the context itself, so it gets its owner only after success. Being
    // declared after inIo, that owner also closes it while the I/O still exists.
    if (avformat_open_input(&opened, nullptr, av_find_input_format(DemuxerFor(format.extension)),
                            nullptr) < 0) {
        return EngineFailure("its file cannot be read");
    }
    const InputFormat in(opened);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) {
        return EngineFailure("its file cannot be read");
    }
    const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) {
        return EngineFailure("its file holds no audio");
    }
    const AVStream* source = in->streams[audio];

    // The kept file, in the same container.
    AVFormatContext* made = nullptr;
    // No file of this name is opened; its extension only picks the writer.
    const std::string name = "kept." + format.extension;
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, name.c_str()) < 0) {
        return EngineFailure("no writer for its format");
    }
    const OutputFormat out(made);
    FileIo outFile{output};
    Io outIo = MakeIo(outFile, true);
    AVStream* target = avformat_new_stream(out.get(), nullptr);
    if (!outIo || target == nullptr ||
        avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
        return EngineFailure("out of memory");
    }
    out->pb = outIo.get();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Tags belong to a container's own tables; zero lets the writer choose one that fits.
    target->codecpar->codec_tag = 0;
    // Only a wish: writing the header may change it, which is why each packet is rescaled below.
    target->time_base = source->time_base;
    for (const KeptTag& tag : tags) {
        // Ogg and FLAC write their comments from the stream's tags, the
        // others from the file's.
        av_dict_set(&out->metadata, tag.key.c_str(), tag.value.c_str(), 0);
        av_dict_set(&target->metadata, tag.key.c_str(), tag.value.c_str(), 0);
    }
    Options options;
    if (format.tags == KeptFormat::Tags::Id3v2 && format.extension == "aac") {
        // ADTS has no tags of its own; players read an ID3v2 tag before it.
        av_dict_set(&options.entries, "write_id3v2", "1", 0);
    }
    if (avformat_write_header(out.get(), &options.entries) < 0) {
        result.error = outFile.error != 0 ? ErrorOf(outFile.error)
                                          : KeptFolderError{KeepProblem::EngineFailed,
                                                            "its format cannot be written"};
        return result;
    }

    const Packet packet(av_packet_alloc());
    if (!packet) {
        return EngineFailure("out of memory");
    }
    // AV_NOPTS_VALUE is the lowest 64-bit number, so it marks "none yet" and also gives way to any
    // real time in the std::max below.
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t last = AV_NOPTS_VALUE;
    // The length in the source's ticks: 180.5 seconds at a time base of 1/1000 make 180500.
    const std::int64_t limit =
        length ? static_cast<std::int64_t>(length->count() / av_q2d(source->time_base)) : 0;
    int read = 0;
    while ((read = av_read_frame(in.get(), packet.get())) >= 0) {
        if (packet->stream_index != audio) {
            av_packet_unref(packet.get());
            continue;
        }
        // A packet with neither time is still written, but moves neither first nor last.
        const std::int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (start != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE) {
                first = start;
            }
            // Counted from the first packet, as a stream need not start at 0. With first at 500
            // and a limit of 180500, a packet at 180999 is kept whole and one at 181000 ends the
            // copy, so the file can run slightly past the length.
            if (length && start - first >= limit) {
                av_packet_unref(packet.get());
                break;
            }
            // The maximum, because presentation times may step back between packets.
            last = std::max(last, start + std::max<std::int64_t>(packet->duration, 0));
        }
        packet->stream_index = target->index;
        // The byte position was that in the staging file and means nothing in the new one.
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
        // This call takes over the packet's data and leaves the packet blank, even when it fails.
        // Only packets that never get here need av_packet_unref.
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0) {
            result.error = outFile.error != 0
                               ? ErrorOf(outFile.error)
                               : KeptFolderError{KeepProblem::EngineFailed, "a packet was refused"};
            return result;
        }
    }
    // Reaching the length leaves read at zero or above. A read that fails without a system error
    // ends the copy like the end of the file, and what was copied so far is finished.
    if (read < 0 && read != AVERROR_EOF && inFile.error != 0) {
        result.error = ErrorOf(inFile.error);
        return result;
    }
    if (first == AV_NOPTS_VALUE) {
        return EngineFailure("its file holds no audio");
    }
    // The trailer may go back to fill in sizes or an index. The noted error is tested as well,
    // since a buffered write can have failed earlier.
    if (av_write_trailer(out.get()) < 0 || outFile.error != 0) {
        result.error = outFile.error != 0 ? ErrorOf(outFile.error)
                                          : KeptFolderError{KeepProblem::EngineFailed,
                                                            "the file cannot be closed"};
        return result;
    }
    // The last bytes may still be in the buffer, so a full disk can show only now.
    avio_flush(out->pb);
    if (outFile.error != 0) {
        result.error = ErrorOf(outFile.error);
        return result;
    }
    // first and last were taken before rescaling, so they are in source ticks: 500 to 181020 at
    // 1/1000 give 180.52 seconds.
    result.written = std::chrono::duration<double>(static_cast<double>(last - first) *
                                                   av_q2d(source->time_base));
    return result;
}

} // namespace tunelark::platform
