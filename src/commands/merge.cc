#include "commands/merge.h"

#include <git2/common.h>
#include <git2/global.h>
#include <git2/merge.h>

#include "support/library.h"
#include "support/text.h"

namespace jt {
namespace {

// Loaded on the first merge, as libarchive is on the first archive: every
// other run starts without libgit2 and the libraries behind it.
struct Git2Api {
  std::string error;  ///< why libgit2 is unusable; empty when loaded
  decltype(&::git_libgit2_init) init = nullptr;
  decltype(&::git_merge_file) merge_file = nullptr;
  decltype(&::git_merge_file_result_free) result_free = nullptr;
};

Git2Api loadGit2() {
  Git2Api api;
  SharedLibrary lib("libgit2.so.1.5", "libgit2");
  lib.bind(api.init, "git_libgit2_init");
  lib.bind(api.merge_file, "git_merge_file");
  lib.bind(api.result_free, "git_merge_file_result_free");
  api.error = lib.error();
  if (api.error.empty() && api.init() < 0) api.error = "libgit2 could not be initialised";
  return api;
}

const Git2Api& git2() {
  static const Git2Api api = loadGit2();
  return api;
}

bool isText(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8At(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

/// How a side ends its lines. Mixed sides are merged as bytes.
enum class Eol { None, Lf, Crlf, Mixed };

Eol eolOf(std::string_view s) {
  size_t lf = 0, crlf = 0;
  for (size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', i + 1)) {
    ++lf;
    if (i > 0 && s[i - 1] == '\r') ++crlf;
  }
  if (lf == 0) return Eol::None;
  if (crlf == 0) return Eol::Lf;
  return crlf == lf ? Eol::Crlf : Eol::Mixed;
}

/// One side made plain for the line merge: LF line ends, and always a last
/// line end, so that adding or dropping it is not an edit of the last line.
struct Plain {
  std::string text;
  Eol eol;
  bool lastEnd;  ///< the side ends in a line end (or is empty)
};

Plain plain(std::string_view s, bool normalize) {
  Plain p{std::string(s), eolOf(s), s.empty() || s.back() == '\n'};
  if (normalize && p.eol == Eol::Crlf) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    p.text = std::move(out);
  }
  if (!p.lastEnd) p.text += '\n';
  return p;
}

/// What the result takes of a property both sides have: the local one when
/// it differs from the base (changed here), else the remote one.
template <typename T>
T chosen(const T& base, const T& local, const T& remote) {
  return local != base ? local : remote;
}

/// The line end of a side that has no lines yet (None) says nothing.
Eol known(Eol e, Eol otherwise) { return e == Eol::None ? otherwise : e; }

}  // namespace

Merged mergeTexts(std::string_view base, std::string_view local, std::string_view remote) {
  if (base.size() > kMergeLimit || local.size() > kMergeLimit || remote.size() > kMergeLimit)
    return {Merged::TooLarge, {}, {}};
  if (!isText(base) || !isText(local) || !isText(remote)) return {Merged::NotText, {}, {}};
  const Git2Api& api = git2();
  if (!api.error.empty()) return {Merged::Failed, {}, api.error};

  const bool normalize = eolOf(base) != Eol::Mixed && eolOf(local) != Eol::Mixed && eolOf(remote) != Eol::Mixed;
  Plain b = plain(base, normalize), l = plain(local, normalize), r = plain(remote, normalize);

  // What the library's INIT macros give (a version, the rest zero), spelled
  // out: the macros leave fields without an initializer, which clang warns of.
  git_merge_file_input ancestor{}, ours{}, theirs{};
  ancestor.version = ours.version = theirs.version = GIT_MERGE_FILE_INPUT_VERSION;
  ancestor.ptr = b.text.data();
  ancestor.size = b.text.size();
  ours.ptr = l.text.data();
  ours.size = l.text.size();
  theirs.ptr = r.text.data();
  theirs.size = r.text.size();
  git_merge_file_options options{};
  options.version = GIT_MERGE_FILE_OPTIONS_VERSION;
  options.favor = GIT_MERGE_FILE_FAVOR_NORMAL;
  git_merge_file_result result{};
  if (api.merge_file(&result, &ancestor, &ours, &theirs, &options) < 0)
    return {Merged::Failed, {}, "libgit2 could not merge the texts"};
  Merged merged{result.automergeable ? Merged::Clean : Merged::Overlap, {}, {}};
  if (merged.result == Merged::Clean) merged.text.assign(result.ptr, result.len);
  api.result_free(&result);
  if (merged.result != Merged::Clean) return merged;

  // Put back the line ends and the last line end the sides agree on.
  const Eol baseEol = known(b.eol, known(l.eol, r.eol));
  const Eol eol = chosen(baseEol, known(l.eol, baseEol), known(r.eol, baseEol));
  const bool lastEnd = chosen(b.lastEnd, l.lastEnd, r.lastEnd);
  if (!lastEnd && !merged.text.empty() && merged.text.back() == '\n') merged.text.pop_back();
  if (normalize && eol == Eol::Crlf) {
    std::string out;
    out.reserve(merged.text.size() + merged.text.size() / 16);
    for (char c : merged.text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    merged.text = std::move(out);
  }
  return merged;
}

}  // namespace jt
