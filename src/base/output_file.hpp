#pragma once
// Outputs that appear only when whole: the one way both programs write a file the user or another
// part of the program will read. The content goes into a file with no name in the output's
// folder (O_TMPFILE), and the file is named only after every byte is written, synced and closed
// without an error: a job that ends any way before that, a SIGKILL included, leaves nothing.
// Where the file system has no unnamed files, the content goes into a hidden file
// ".<name>.partial-<pid>-XXXXXX" beside the output, and a note in the scratch folder names it, so
// that whatever ends the job (the helper runner, or the next start of either program) removes it.
//
// A write that fails fails the job in one sentence: "the disk holding <folder> is full" (missing:
// disk_space), or "cannot write <output>: <the system's reason>" ("cannot write into <folder>"
// for an output whose name is not chosen yet).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum::files {

namespace fs = std::filesystem;

enum class OutputMode {
    // The path as given. What is there is replaced and keeps its mode (and, when root writes it,
    // its owner); a symbolic link is written through and stays a link; anything there that is not
    // a regular file is refused and left as it is.
    replace,
    // The path as given, which must be free: the kind `exists` when it is taken.
    new_only,
    // The first free name of "<stem><ext>", "<stem> 2<ext>", … (the path's stem and extension),
    // chosen when the file is whole, so a name taken meanwhile by anyone is never overwritten.
    numbered,
};

// The failure of a write to `shown` with the errno value `err` (see above).
Error write_failure(const fs::path& shown, int err);
// The same for an output written as `mode` says: one whose name is not chosen yet (numbered) is
// told by its folder, "cannot write into <folder>: <reason>".
Error output_failure(const fs::path& out, OutputMode mode, int err);
// The failure of making the folder `dir` with the errno value `err`: the disk that would hold it
// is full (missing: disk_space), or "could not create the folder <dir>: <reason>".
Error folder_failure(const fs::path& dir, int err);
// The same for a writer that failed without telling why (a library that writes by name): the
// disk that holds `folder` is full, or `otherwise`.
Error writer_failure(const fs::path& folder, Error otherwise);

// Before a long job: fails with "the disk holding <folder> is full" (missing: disk_space) when the
// folder cannot take even a one-byte file, so the job says so before its work rather than at its
// end. Anything else (a folder that is not there, no permission) is left to the writer to tell.
Result<void> require_room_for_output(const fs::path& folder);

// Fills the file at `path` (a name the writer opens itself: "/proc/self/fd/N" or the hidden
// partial name), and fails with its own sentence.
using Filler = std::function<Result<void>(const std::string& path)>;

// One output on its way. Destroyed before commit, it leaves nothing.
class Output {
public:
    static Result<Output> open(const fs::path& path, OutputMode mode, mode_t new_mode = 0644);
    // The file `name` (no links followed) in a folder held open as `dir`: made and named there,
    // whatever the folder's path leads to meanwhile. `keep`: the replaced file's mode and owner
    // (null: `new_mode`); `shown`: the path sentences name.
    static Result<Output> open_at(int dir, const std::string& name, OutputMode mode, mode_t new_mode, const struct stat* keep,
                                  const fs::path& shown);
    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    ~Output();

    // The name a writer opens the file by; it must not truncate it away from this descriptor.
    std::string path() const;
    // Appends, checked to the last byte.
    Result<void> write(std::string_view bytes);
    // Runs `fill` on path(); a failure is told as writer_failure tells it.
    Result<void> fill(const Filler& fill);
    // Appends what is left to read of the open file `from` (`from_shown` names it when it cannot
    // be read), in the kernel where the two file systems allow.
    Result<void> copy_from(int from, const fs::path& from_shown);
    // Syncs and names the file; answers its path (for `numbered`, the name taken).
    Result<fs::path> commit();

    struct State;

private:
    explicit Output(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The whole of `content` as the output `path`; answers the path written.
Result<fs::path> write_output(const fs::path& path, OutputMode mode, std::string_view content, mode_t new_mode = 0644);
Result<fs::path> write_output_with(const fs::path& path, OutputMode mode, const Filler& fill, mode_t new_mode = 0644);

// The files of a job that makes many (the pages of a document), all or none. Each is written into
// a hidden staging folder beside the outputs and closed at once, so no descriptor is held per
// file; place_all then gives every one the first free "<stem> N<ext>" name by a hard link (which
// never replaces anything). A job that ends before it is done, killed included, has every final
// name that is one of its staged files removed again, and the staging folder with them: by this
// object, or by whatever ends the job or starts next, through the note in the scratch folder.
class OutputSet {
public:
    static Result<OutputSet> open(const fs::path& folder);
    OutputSet(OutputSet&& other) noexcept;
    OutputSet& operator=(OutputSet&&) = delete;
    OutputSet(const OutputSet&) = delete;
    ~OutputSet();

    // Writes the file that will be "<stem><ext>" (`ext` with or without its dot). A failure is the
    // job's: nothing of it is kept.
    Result<void> add(const std::string& stem, const std::string& ext, const Filler& fill);
    // Names every file, in the order added, and answers the names.
    Result<std::vector<fs::path>> place_all();
    size_t size() const;

    struct State;

private:
    explicit OutputSet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Undoes what unfinished outputs of ended processes left (see above): `only` one process's, or
// every one whose process has gone. Answers how many notes were dealt with.
size_t sweep_unfinished_outputs(std::optional<pid_t> only = std::nullopt);
// Undoes the work that the note at `note` describes (for the scratch folder's sweep).
void undo_unfinished(const fs::path& note);
// The prefix of those notes' names in the scratch folder.
inline constexpr std::string_view kUnfinishedNotePrefix = "unfinished-output";

}  // namespace harlum::files
