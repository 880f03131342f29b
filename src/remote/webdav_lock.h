#pragma once
// Short WebDAV write locks (RFC 4918) around a look-then-write, for servers
// that keep no If-Match or If-None-Match themselves (rclone, nginx): between
// the look and the write no other machine's write lands on the note. Also the
// WebDAV engine's memo, the "key=value" pairs it keeps between runs.

#include <functional>
#include <string>
#include <string_view>

#include "remote/http.h"
#include "remote/remote.h"

namespace jt {

/// The value of `key` in a memo of "key=value" pairs separated by ";", or "".
std::string memoValue(const std::string& memo, std::string_view key);
/// Sets `key` to `value` in the memo, replacing what it held.
void setMemoValue(std::string& memo, std::string_view key, std::string_view value);

/// Sends one request the way the engine sends all of them (credentials, a
/// root URL the server moved); `body` may be null.
using DavSender = std::function<HttpResponse(const std::string& method, const std::string& url,
                                             const HttpHeaders& headers, BodySource* body)>;

/// Whether the server refuses a write whose If-Match or If-None-Match does
/// not hold (lighttpd and Apache do; rclone and nginx ignore both). Asked
/// once, with a conditional DELETE of a name below `folderUrl` (which ends
/// in "/") that cannot exist, and kept in the memo ("conditions").
bool davHonoursConditions(std::string& memo, const DavSender& send, const std::string& folderUrl);

/// True when a DAV header value ("1, 2", "2", "1,2,<http://...>") names
/// compliance class 2: the server takes write locks.
bool davOffersClassTwo(std::string_view dav);

/// Whether the server offers write locks, from the DAV header of its answer
/// to OPTIONS on `url`. Asked once and kept in the memo ("locks"); nothing
/// is kept when the server could not be asked.
bool offersLocks(std::string& memo, const DavSender& send, const std::string& url);

/// For a server that keeps neither conditions nor locks, as the memo has
/// learnt: what the user should hear about it (`shownUrl` names it), once
/// per remote; empty otherwise.
std::string unguardedWarning(std::string& memo, const std::string& shownUrl);

/// Sends a request again while the server answers 423 Locked (another
/// machine's short write lock), a few times over about a second and a half;
/// the last answer.
HttpResponse sendPastLocks(const DavSender& send, const std::string& method, const std::string& url,
                           const HttpHeaders& headers = {});

/// Why a write gave way to a lock not its own: most often another machine
/// writing the note, else a lock that outlives its writer for its timeout.
inline constexpr const char* kLockedByAnother = kLockedDetail;

/// A short exclusive write lock on one note (Depth 0, a minute at most, so a
/// lock left by a run that died expires by itself). Given back on
/// destruction; when the LOCK made the note's name (servers make an empty
/// file for a name that did not exist) and nothing was written under the
/// lock, that empty file is removed first: it is no note.
class NoteLock {
 public:
  enum State {
    Held,         ///< the lock is this run's
    Busy,         ///< another machine held it through every try
    Unavailable,  ///< the server took no lock (see answer())
  };

  /// LOCKs `url`, trying again while another machine holds it.
  NoteLock(DavSender send, std::string url);
  ~NoteLock();
  NoteLock(const NoteLock&) = delete;
  NoteLock& operator=(const NoteLock&) = delete;

  State state() const { return state_; }
  /// Held: nothing was at the name before the lock (201 Created).
  bool created() const { return created_; }
  /// The LOCK's last answer.
  const HttpResponse& answer() const { return answer_; }
  /// The header that lets a write of this run through its lock. Apache
  /// holds the lists of an If header against the note's folder too, where a
  /// DELETE changes something: the second list (true of anything) is there
  /// for the folder. A list that names the note instead would have to spell
  /// its URL as each server does (nginx and chezdav compare it unescaped).
  std::pair<std::string, std::string> ifHeader() const {
    return {"If", "(" + token_ + ") (Not <DAV:no-lock>)"};
  }
  /// `headers` and, while the lock is held, the If header.
  HttpHeaders with(HttpHeaders headers) const {
    if (state_ == Held) headers.push_back(ifHeader());
    return headers;
  }
  /// The name now holds what was written under the lock, or was removed
  /// under it: it is left as it is.
  void written() { written_ = true; }

 private:
  DavSender send_;
  std::string url_;
  State state_ = Unavailable;
  bool created_ = false;
  bool written_ = false;
  std::string token_;  ///< as the server sent it, in angle brackets
  HttpResponse answer_;
};

}  // namespace jt
