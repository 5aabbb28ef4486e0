#pragma once
// Writing a subcommand's output files, through the program's one kind of output that appears only
// when whole (base/output_file.hpp): a job that ends in any way before its file is complete, a
// SIGKILL included, leaves nothing under the output's name, and a failure never costs the user
// an older file. A failed write says why in one sentence, "the disk holding <folder> is full"
// (with `missing`: disk_space) or the system's reason.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output_file.hpp"
#include "base/result.hpp"
#include "base/temp_files.hpp"
#include "frame.hpp"

namespace trellick {

using harlum::Result;
using harlum::files::OutputMode;

using Writer = std::function<Result<void>(const std::string& scratch)>;

// How this run's `--out` is to be written: with `--no-replace` on the command line (the main
// program's new outputs) it names a new file that takes the first free name of "<stem>.<ext>",
// "<stem> 2.<ext>", … and replaces nothing, its input included; without, it is replaced.
OutputMode out_mode();

// Runs `write` with a path to write to and puts the result at `out` as `mode` says; returns the
// path written (for a new file, the name it took). Nothing stays behind when it fails.
Result<std::string> write_output(const std::string& out, OutputMode mode, const Writer& write);

// Refuses a path that is, or links to, something other than a regular file; a missing path is
// fine. For writers that cannot go through `write_output`, before they touch the path.
Result<void> refuse_non_regular(const std::string& out);

// The file that writing `out` reaches: `out` itself, or the end of its chain of links.
Result<std::string> resolve_output(const std::string& out);

// The answer of a subcommand that failed with `error`: its sentence, its kind when it has one,
// and what this computer lacks for the work when that is known.
Json failure_answer(const harlum::Error& error);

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

// The new files of one job that makes several (the pages of a document), all or none: each is
// written and closed at once into a staging folder beside the outputs, and all are named together
// at the end (harlum::files::OutputSet), so a job stopped half way leaves no share of its pages
// behind, and no descriptor is held per file.
class NewOutputs {
public:
    NewOutputs();
    ~NewOutputs();
    NewOutputs(const NewOutputs&) = delete;
    NewOutputs& operator=(const NewOutputs&) = delete;

    // Writes one file that will be "<stem>.<ext>" in `folder` (or the next free " N" name). Every
    // file of the job goes into the same folder. A failure is the whole job's.
    Result<void> add(const std::string& folder, const std::string& stem, const std::string& ext, const Writer& write);
    // Names every file written, in the order written, and returns their paths; on a failure none
    // of them stays.
    Result<std::vector<std::string>> place_all();
    size_t size() const;

private:
    std::optional<harlum::files::OutputSet> set_;
    std::string folder_;
};

}  // namespace trellick
