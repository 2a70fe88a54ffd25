/*
 * Hands file writes from any thread to one writer thread. Save and Append only leave work under
 * mutex_ and signal wake_; Run takes out at most one state and one line a pass, releases the lock
 * to write them through SaveDesktopState and AppendHistory, then signals idle_ for Flush.
 */
#include "platform/state/DesktopFilesWriter.h"

#include <exception>
#include <utility>

namespace tunelark::platform {

DesktopFilesWriter::DesktopFilesWriter(DesktopPlaces places, ReportFn report)
    : places_(std::move(places)), report_(std::move(report)), thread_([this] { Run(); }) {}

DesktopFilesWriter::~DesktopFilesWriter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DesktopFilesWriter::Save(const DesktopState& state) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    wake_.notify_one();
}

void DesktopFilesWriter::Append(std::string line) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.size() >= MaxWaitingLines) {
            lines_.pop_front();
        }
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void DesktopFilesWriter::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Run takes work out before writing it, so nothing waiting does not yet mean written; busy_
    // covers the write still under way.
    idle_.wait(lock, [this] { return !busy_ && !state_ && lines_.empty(); });
}

// The writer's thread.
void DesktopFilesWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || state_ || !lines_.empty(); });
        if (!state_ && lines_.empty()) {
            return; // ending, and nothing waits
        }
        // Moving from an optional leaves it engaged, so exchange is needed to empty state_;
        // otherwise the loop would find work for ever.
        std::optional<DesktopState> state = std::exchange(state_, std::nullopt);
        std::optional<std::string> line;
        if (!lines_.empty()) {
            line = std::move(lines_.front());
            lines_.pop_front();
        }
        busy_ = true;
        lock.unlock();
        // An exception leaving the thread's function would end the program. State and line are
        // attempted separately, so a failed state does not cost the line.
        const auto attempt = [this](const auto& write) {
            try {
                write();
            } catch (const std::exception& error) {
                if (!reported_ && report_) {
                    report_(std::string("Tunelark: ") + error.what());
                }
                reported_ = true;
            }
        };
        if (state) {
            attempt([&] { SaveDesktopState(places_, *state); });
        }
        if (line) {
            attempt([&] { AppendHistory(places_, *line); });
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace tunelark::platform
