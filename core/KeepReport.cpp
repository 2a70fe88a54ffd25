/*
 * Puts the result of a keep into words: the outcome as one line or as a notification, and the
 * answer to a press as a notification or an error text. Both outcome functions take the song's
 * name from Subject and the cause from Reason, so the line and the notification tell the same
 * story. Text from a report or a caller goes through Bounded before it is shown. No state is kept
 * here, so the functions can be called in any order.
 */
#include "core/KeepReport.h"

#include "core/Mpris.h"

namespace tunelark {
namespace {

std::string Bounded(const std::string& text) {
    return mpris::BoundedText(text, MaxNotificationText);
}

// What the song is called in a text.
std::string Subject(const std::string& title, const std::string& station) {
    // Emptiness is tested after bounding, so a title that Bounded leaves empty falls back to the
    // station just as a missing one does.
    std::string subject = Bounded(title);
    if (subject.empty()) {
        subject = Bounded(station);
    }
    return subject.empty() ? std::string("the stream") : subject;
}

std::string Reason(const KeepReport& r) {
    const std::string folder = Bounded(r.folder);
    // The blank and the brackets are part of the detail, so a reason without one ends right after
    // its last word.
    const std::string detail = r.detail.empty() ? std::string() : " (" + Bounded(r.detail) + ")";
    // With no default label, a compiler's switch warning can point at a new KeepProblem that has
    // no words yet. None yields the empty text at the end.
    switch (r.problem) {
    case KeepProblem::None:
        break;
    case KeepProblem::NoMusicFolder:
        return "there is no home folder to keep songs in";
    case KeepProblem::FolderUnmade:
        return "the folder " + folder + " cannot be made" + detail;
    case KeepProblem::FolderIsLink:
        return folder +
               " is a symbolic link or no folder; songs are kept only in a folder of its own";
    case KeepProblem::ReadOnly:
        return "the folder " + folder + " is read-only";
    case KeepProblem::DiskFull:
        return "the disk of " + folder + " is full";
    case KeepProblem::NoFreeName:
        return folder + " has no free name left for it";
    case KeepProblem::EngineFailed:
        return "the audio engine could not write the stream" + detail;
    case KeepProblem::NothingHeld:
        return "the stream was gone before it could be written";
    case KeepProblem::WriteFailed:
        return "writing into " + folder + " failed" + detail;
    }
    return {};
}

// Only an ASCII letter is raised: "the disk of /m is full" gets its capital, while a reason that
// begins with the folder's path stays as it is, since a changed path would be wrong.
std::string Capitalised(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    return text;
}

} // namespace

std::string KeepLine(const KeepReport& report) {
    const std::string subject = Subject(report.title, report.station);
    if (report.Kept()) {
        return "Kept: " + subject;
    }
    return "Could not keep \"" + subject + "\": " + Reason(report) + ".";
}

NotificationText KeepNotice(const KeepReport& report) {
    const std::string subject = Subject(report.title, report.station);
    if (report.Kept()) {
        // The joined text is bounded once more, because parts that each fit can be too long
        // together.
        return {Bounded("Kept: " + subject), Bounded(report.file + " in " + report.folder)};
    }
    return {Bounded("Could not keep \"" + subject + "\""),
            Bounded(Capitalised(Reason(report)) + ". Playing goes on.")};
}

NotificationText KeepPressNotice(KeepAnswer answer, const std::string& title,
                                 const std::string& station) {
    const std::string subject = Subject(title, station);
    switch (answer) {
    case KeepAnswer::Keeping:
        return {Bounded("Keeping: " + subject), "From its first second until it ends."};
    case KeepAnswer::AlreadyKeeping:
        return {Bounded("Keeping: " + subject), "It is being kept already."};
    case KeepAnswer::Held:
        return {Bounded("Keeping: " + subject), "The audio held up to now."};
    case KeepAnswer::NothingNew:
        return {Bounded("Kept already: " + subject), "All the audio held up to now is kept."};
    case KeepAnswer::NothingPlaying:
        break;
    }
    return {"Nothing to keep", KeepAnswerError(KeepAnswer::NothingPlaying)};
}

std::string KeepAnswerError(KeepAnswer answer) {
    return answer == KeepAnswer::NothingPlaying ? "No station is playing." : std::string();
}

} // namespace tunelark
