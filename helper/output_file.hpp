#pragma once
// Writing a subcommand's output files. The work goes into an unnamed file in the output's folder
// (O_TMPFILE), which the writer reaches as /proc/self/fd/N, and the file is given its name only
// when complete: a job that ends in any way before that, a SIGKILL included, leaves nothing in the
// folder. A failure never costs the user an older file. A symbolic link is followed to the file
// it names and stays a link; a device, folder, pipe or socket at the path is refused rather than
// replaced by a regular file. A file that is replaced keeps its permissions, whatever the writer
// did. Where the file system cannot hold unnamed files, the work goes into a hidden scratch file
// beside the output (".<name>.partial-<pid>-XXXXXX"), renamed into place when complete and removed
// when the work fails.
//
// With the flag `--no-replace` on the command line, `--out` names a new file: an existing file of
// that name is never replaced, and the output takes the first free name of "<stem>.<ext>",
// "<stem> 2.<ext>", … instead; the subcommand's answer names the file written.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/temp_files.hpp"

namespace trellick {

using harlum::Result;

using Writer = std::function<Result<void>(const std::string& scratch)>;

// Runs `write` with a path to write to and puts the result at `out` when it succeeds (see above
// for `--no-replace`); returns the path written. Nothing stays behind when it fails.
Result<std::string> write_output(const std::string& out, const Writer& write);

// Refuses a path that is, or links to, something other than a regular file; a missing path is
// fine. For writers that cannot go through `write_output`, before they touch the path.
Result<void> refuse_non_regular(const std::string& out);

// The file that writing `out` reaches: `out` itself, or the end of its chain of links.
Result<std::string> resolve_output(const std::string& out);

// Writes a new file "<stem>.<ext>" in `folder`, or "<stem> 2.<ext>", "<stem> 3.<ext>", … when
// that name is taken, and returns its path. The finished file is given a name only where the
// name is free, so a name that another process takes meanwhile is never overwritten: the next one
// is taken instead.
Result<std::string> write_new_output(const std::string& folder, const std::string& stem, const std::string& ext,
                                     const Writer& write);

// The files of one job that makes several (the pages of a document): each is written unnamed and
// held, and all are named together at the end, so a job stopped half way leaves no share of its
// pages behind. Files not yet named when the set goes are lost with it.
// Whether `--out` names a new file on this command line (`--no-replace`): then it never replaces
// anything, its input included.
bool outputs_are_new();

// A file for a job's work in between (an attempt it may throw away): unnamed in the scratch
// folder and reached as /proc/self/fd/N, so it is gone with the job whatever ends it. Where the
// folder cannot hold unnamed files, a named scratch file that goes when this does.
class WorkFile {
public:
    static Result<WorkFile> make(std::string_view prefix, std::string_view extension);
    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&&) = delete;
    WorkFile(const WorkFile&) = delete;
    ~WorkFile();
    const std::string& path() const { return path_; }

private:
    WorkFile() = default;
    int fd_ = -1;
    harlum::ScratchFile named_;
    std::string path_;
};

class NewOutputs {
public:
    NewOutputs();
    ~NewOutputs();
    NewOutputs(const NewOutputs&) = delete;
    NewOutputs& operator=(const NewOutputs&) = delete;

    // Writes one file that will be "<stem>.<ext>" in `folder` (or the next free " N" name).
    Result<void> add(const std::string& folder, const std::string& stem, const std::string& ext, const Writer& write);
    // Names every file written, in the order written, and returns their paths. When one cannot be
    // named, the ones this call named are removed again and the failure is returned.
    Result<std::vector<std::string>> place_all();
    size_t size() const;

    struct Held;

private:
    std::vector<std::unique_ptr<Held>> held_;
};

}  // namespace trellick
