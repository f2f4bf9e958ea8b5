// Writing an output so that nothing that is there is destroyed, whatever kind of path it is.
//
// A regular file, or a path where nothing is yet: the bytes go to a temporary file beside
// it, created afresh (O_CREAT|O_EXCL|O_NOFOLLOW, a random name, never an existing file, link
// or FIFO), flushed to the disk and renamed over the target only once complete. A run that
// fails or is stopped part way leaves the target as it was. A symbolic link is resolved
// once: the file it points to is the target, and the link stays a link.
//
// A character device, FIFO or socket (/dev/null, /dev/stdout, a pipe): written through in
// place, as a stream. Nothing is ever renamed over, unlinked or created in place of a path
// that is not a regular file; a write error there is reported with the system's reason
// (/dev/full: "No space left on device").
//
// While it is written, a temporary file is held under an exclusive flock(2), so that a
// later run can tell one whose writer is gone (removeStaleTemporaries) from one still
// being written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

class OutputFile {
 public:
  // What commit() does when the target exists: replace it, or put the file under the first
  // free name "stem-2.ext", "stem-3.ext"... (a take that never replaces another). A file
  // that takes a new name is always a new regular file: whatever has its name (a link, a
  // FIFO, a device) is passed over, never followed or written.
  enum class Existing { Replace, NewName };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output never committed is removed (a stream is only closed).
  ~OutputFile();

  // Creates the temporary file beside `target`, or opens a stream in place. False with
  // "TARGET: cannot create (reason)" when the folder is missing or not writable, "TARGET: is
  // a directory" or "TARGET: is a block device" for those. Never blocks but on a FIFO given
  // as the target (which waits for its reader, as any writer to a FIFO does).
  bool open(const std::string& target, std::string* error, Existing existing = Existing::Replace);
  bool isOpen() const { return fd_ >= 0; }
  // Whether the output is written in place (a device, FIFO or socket): nothing can be sought
  // back to, and the sizes in a header must be those a streaming writer uses.
  bool streaming() const { return streaming_; }
  // The descriptor to write through (for libraries that take one); a temporary file's is
  // open for reading too.
  int fd() const { return fd_; }

  // Appends bytes; false with "TARGET: write failed (reason)" when they could not all be
  // written (a full disk, a file size limit, a closed pipe).
  bool write(const void* data, std::size_t bytes, std::string* error);

  // Flushes the file to the disk and renames it into place (target() then says where it
  // went). False with the system's reason when any of it fails; the target is then
  // untouched and the temporary file gone. A stream is closed, its errors reported.
  bool commit(std::string* error);
  // As commit(), but a file that cannot be put in place (its folder became read-only) is
  // kept closed under its temporary name, temporary() naming it, rather than removed.
  bool commitOrKeep(std::string* error);
  // Removes the temporary file; the target stays as it was.
  void discard();
  // Leaves the temporary file where it is, closed (a partial output kept for the user), and
  // returns its path; temporary() names it until the next open().
  std::string keep();

  // The path the output goes to: the target given, its links resolved, or once committed
  // with Existing::NewName the name it got.
  const std::string& target() const { return target_; }
  // The temporary file being written (empty for a stream).
  const std::string& temporary() const { return temp_; }

 private:
  std::string fail(const char* what, int err) const;
  bool place(std::string* error, bool keepOnFailure);

  int fd_ = -1;
  bool streaming_ = false;
  bool kept_ = false;  // the temporary file stays when the output is let go
  Existing existing_ = Existing::Replace;
  std::string target_, temp_;
};

// Whether two paths name the same file: the same path once resolved, or, for files that
// exist, the same device and inode (a hard link, a link, a different spelling).
bool sameFile(const std::string& a, const std::string& b);

// Checks that an output could be written to `target` without touching it: its folder exists
// and takes a new file, or it is a device, FIFO or socket that may be written. False with
// "TARGET: cannot create (reason)" otherwise.
bool checkWritable(const std::string& target, std::string* error);

// Moves the file `from` to `to`, or if a file is there already to the first free name of
// "stem-2.ext", "stem-3.ext"..., never replacing anything. Returns where it went; empty with
// the reason in `error` when it could not be moved.
std::string moveToFreeName(const std::string& from, const std::string& to, std::string* error);

// The name of a temporary file of ours, for a target named `name`:
// ".NAME.orvane-XXXXXX.part". Empty when `file` is not one; else the target's name.
std::string temporaryTarget(const std::string& file);

// Removes, in `folder`, our own temporary files (temporaryTarget) whose writer is gone (no
// lock held on them) and that nobody has written for `olderThanSeconds`. A file that
// `recover` takes (it returns true) is left to it instead: it may have moved the file away
// or kept it. Returns what it removed, for the caller to say.
struct StaleTemporary {
  std::string path, target;
};
std::vector<StaleTemporary> removeStaleTemporaries(
    const std::string& folder, double olderThanSeconds = 60,
    const std::function<bool(const StaleTemporary&)>& recover = nullptr);

}  // namespace orv
