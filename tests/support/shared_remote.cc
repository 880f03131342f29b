#include "support/shared_remote.h"

#include <filesystem>

#include "support/temp_dir.h"

namespace jt::test {

SharedRemote::SharedRemote(RemoteKind kind, DavKind dav, NginxExtras extras) : kind_(kind) {
  if (kind == RemoteKind::GitHub) {
    gh_ = std::make_unique<FakeGitHub>();
    proxy_ = std::make_unique<TcpProxy>(std::stoi(gh_->origin().substr(gh_->origin().rfind(':') + 1)));
  } else {
    dav_ = std::make_unique<WebdavServer>(dav, "jt-user", "s3cret-Pa55", extras);
    proxy_ = std::make_unique<TcpProxy>(dav_->port());
  }
}

SharedRemote::SharedRemote(DavSetup setup) : kind_(RemoteKind::Webdav), folder_(setup.folder) {
  dav_ = std::make_unique<WebdavServer>(setup.server);
  if (setup.rewritingProxy) front_ = std::make_unique<RewritingProxy>(dav_->port());
  proxy_ = std::make_unique<TcpProxy>(front_ ? front_->port() : dav_->port());
}

void SharedRemote::connect(NoteHome& home) const {
  if (gh_) {
    home.useGitHub(proxy_->through(gh_->api()), gh_->token());
  } else {
    // A "#" would start a comment in jt.conf: such a value goes in quotes.
    std::string path = "/" + folder_;
    if (path.find('#') != std::string::npos) path = "\"" + path + "\"";
    home.useWebdav(proxy_->through(front_ ? front_->url() : dav_->url()), dav_->user(), dav_->pass(), path);
  }
}

std::map<std::string, std::string> SharedRemote::files() const {
  if (gh_) return gh_->files();
  std::map<std::string, std::string> out;
  std::string base = dav_->root() + "/" + folder_;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      out[std::filesystem::relative(it->path(), base).string()] = slurp(it->path().string());
  }
  return out;
}

std::optional<std::string> SharedRemote::file(const std::string& name) const {
  if (gh_) return gh_->file(name);
  std::string content = slurp(dav_->root() + "/" + folder_ + "/" + name);
  if (content == "<missing>") return std::nullopt;
  return content;
}

void SharedRemote::put(const std::string& name, const std::string& content) {
  if (gh_) {
    gh_->putFile(name, content);
  } else {
    writeFile(dav_->root() + "/" + folder_ + "/" + name, content);
    dav_->handOver();
  }
}

void SharedRemote::remove(const std::string& name) {
  if (gh_) {
    gh_->removeFile(name);
  } else {
    std::filesystem::remove(dav_->root() + "/" + folder_ + "/" + name);
  }
}

std::string kindName(RemoteKind kind) { return kind == RemoteKind::GitHub ? "GitHub" : "Webdav"; }

}  // namespace jt::test
