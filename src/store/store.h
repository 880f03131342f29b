#pragma once
// The local store: everything jt writes under the notes directory goes
// through here. Notes are read and written whole-or-not-at-all (a reader
// never sees half a note), their digests are git blob ids (the same id
// GitHub gives a file), and one lock serialises every check-then-act of
// concurrent jt runs on the same notes.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/trash.h"
#include "remote/remote.h"

namespace jt {

/// What the notes directory holds for one note.
struct LocalNote {
  bool exists = false;  ///< something is at its path
  std::string digest;   ///< git blob id of its bytes; empty when unreadable
  std::string error;    ///< why it could not be read
};

/// Looks at a note's local file.
LocalNote readLocal(const std::string& name);

/// A new version of a note, written beside it and put in place by commit().
class NoteWriter {
 public:
  explicit NoteWriter(const std::string& name);
  ~NoteWriter();
  NoteWriter(const NoteWriter&) = delete;
  NoteWriter& operator=(const NoteWriter&) = delete;

  /// Receives fetched bytes.
  const ContentSink& sink() const { return sink_; }
  /// Digest of the bytes written (after the sink's finish()).
  const std::string& digest() const { return digest_; }
  /// The bytes written, read back; nothing when there are more than `limit`
  /// or they cannot be read.
  std::optional<std::string> bytes(size_t limit) const;
  /// Replaces the note's local file, whose bytes go into the trash first
  /// (linkIntoTrash). With `durable` false neither is flushed: only for bytes
  /// that the remote also holds, and after keepReplaced() and flushAll() when
  /// a crash must not leave a damaged note or lose the old text. A file that
  /// already holds these bytes is left as it is.
  [[nodiscard]] bool commit(bool durable, std::string* error);
  /// For a batch: keeps what the note's file holds now in the trash (unless
  /// it is these bytes) before the one flushAll() of the batch, so that
  /// commit(false) afterwards has nothing left to keep.
  [[nodiscard]] bool keepReplaced(std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ContentSink sink_;
  std::string digest_;
};

/// Reads a note's local file for an upload; the digest covers exactly the
/// bytes handed out.
class NoteReader {
 public:
  explicit NoteReader(const std::string& name);
  ~NoteReader();
  NoteReader(const NoteReader&) = delete;
  NoteReader& operator=(const NoteReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  const ContentSource& source() const { return source_; }
  /// Digest of the whole file as read, once every byte was handed out.
  std::string digest();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t done_ = 0;
  std::string error_;
  std::string digest_;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  ContentSource source_;
};

/// Adds `text` to the end of the note's local file as a line: after a line
/// end when the file holds bytes that do not end in one, and ending in one.
/// A missing note is created with the line alone. The new version is
/// written whole beside the note and takes its name once it is on disk
/// (its folders flushed too), so a crash leaves the old version or the new
/// one; it holds the old bytes, so they need no copy in the trash. False,
/// with the reason, when it could not be done or made durable (the note is
/// then as it was, but for a folder that could not be flushed at the end).
[[nodiscard]] bool appendLine(const std::string& name, std::string_view text, std::string* error);

/// Flushes every note written without `durable` to the disk at once.
[[nodiscard]] bool flushAll(std::string* error);

/// A note's local file set aside while its remote copy is deleted, so that
/// the delete is all or nothing: commit() moves it into the trash, and it goes
/// back in place otherwise (the destructor).
class SetAside {
 public:
  explicit SetAside(const std::string& name);
  /// Takes up the file that a delete killed half-way left aside; ok() when
  /// there is one.
  struct LeftBehind {};
  SetAside(const std::string& name, LeftBehind);
  ~SetAside();
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  /// False when the file could not be moved aside (nothing changed).
  bool ok() const { return moved_; }
  const std::string& error() const { return error_; }
  /// Moves the file into the trash (and removes the folders that this
  /// empties); when it cannot, puts it back.
  bool commit();
  /// Puts the file back; false (with error()) when it could not be.
  bool restore();
  /// Leaves the file aside, for a later run to decide.
  void leave() { moved_ = false; }
  /// Moves the file to the note `name` instead (never over a file there).
  bool keepAs(const std::string& name);
  /// Where the file waits.
  const std::string& heldAt() const { return aside_; }
  /// Where commit() put it.
  const std::string& trashedAt() const { return trashed_; }

 private:
  std::string name_, path_, aside_, trashed_;
  bool moved_ = false;
  std::string error_;
};

/// Moves a note's local file to another name, never over an existing file;
/// creates the new name's folders first.
[[nodiscard]] bool moveLocal(const std::string& from, const std::string& to, std::string* error);

/// Every note of the notes directory, sorted by name: regular files whose
/// name a remote listing could give back. Dot-files and dot-folders (jt's
/// own, the trash among them), other names and symbolic links (to files or
/// folders) are passed over: a link could lead out of the notes directory.
/// The regular files passed over that look meant as notes (a ".md" name the
/// rules refuse, a ".MD" one) go into `skipped`, with why, when given.
struct SkippedFile {
  std::string name;
  std::string why;
};
std::vector<std::string> listLocalNotes(std::vector<SkippedFile>* skipped = nullptr);

/// Where SetAside keeps a note's file: ".jt-deleting-" before its file name,
/// in its folder.
std::string asidePath(const std::string& name);
/// Every note whose file a delete set aside and left there (killed half-way).
std::vector<std::string> notesSetAside();

/// True when the note's local file, or a folder on the way to it inside the
/// notes directory, is a symbolic link.
bool throughLink(const std::string& name);

/// True when the note's local path cannot exist on this file system: one of
/// its names is longer than the file system allows (NAME_MAX), or the whole
/// path is (PATH_MAX).
bool nameTooLong(const std::string& name);

/// Moves a note's local file into today's trash folder (moveIntoTrash; its
/// path there into `where`), then removes the folders of the notes directory
/// that this emptied.
bool trashLocal(const std::string& name, std::string* error, std::string* where = nullptr);

/// Creates the folders a note's local file needs.
bool makeNoteDirs(const std::string& name);

/// A free name beside `name` for a second version of it, with this
/// machine's part and the local date and time:
/// "ideas.conflict-laptop-20261215-101500.md" (then "-2", "-3"...), other
/// than those in `taken` (names the remote holds already).
std::string conflictName(const std::string& name, const std::vector<std::string>& taken = {});

/// The machine's part of a conflict name, from its host name: the first
/// label, lower-case ASCII letters and digits, other runs made one "-", at
/// most 12 characters; "host" when nothing is left.
std::string conflictMachinePart(std::string_view host);

/// The store cannot guard the notes (its lock file cannot be opened or
/// locked) or cannot read their sync state: the command must not go on, since
/// every safety of the others rests on these. The text names the file and
/// the reason; the caller prints it and ends with status 1.
class StoreRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The exclusive lock over the sync state and the notes, held across each
/// check-then-act. Waits for another jt run that holds it. Throws
/// StoreRefusal when the lock file cannot be opened or locked.
class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

/// Marks a note as open in an editor for as long as it lives, so that other
/// jt runs leave its file alone. The mark disappears with the process.
/// Throws StoreRefusal when the lock file cannot be opened.
class EditorMark {
 public:
  explicit EditorMark(const std::string& name);
  ~EditorMark();
  EditorMark(const EditorMark&) = delete;
  EditorMark& operator=(const EditorMark&) = delete;
  /// False when another jt has the note open.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

/// True when another jt run has the note open in an editor. Throws
/// StoreRefusal when the lock file cannot be opened or asked.
bool openElsewhere(const std::string& name);

}  // namespace jt
