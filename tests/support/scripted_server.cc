#include "support/scripted_server.h"

namespace jt::test {

ScriptedServer::ScriptedServer()
    : server_(std::make_unique<HttpServer>([this](const RecordedRequest& r) { return answerFor(r); })) {}

ScriptedServer::~ScriptedServer() { server_->stop(); }

std::string ScriptedServer::url() const { return server_->origin(); }

void ScriptedServer::reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void ScriptedServer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<RecordedRequest> ScriptedServer::requests() const { return server_->requests(); }

void ScriptedServer::clearRequests() { server_->clearRequests(); }

Reply ScriptedServer::answerFor(const RecordedRequest& request) {
  ScriptedReply script;
  {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) {
      script = std::move(queue_.front());
      queue_.pop_front();
    } else if (responder_) {
      Responder responder = responder_;
      lock.unlock();
      script = responder(request);
    } else {
      script.status = 404;
    }
  }
  Reply reply;
  reply.status = script.status;
  reply.reason = script.reason;
  reply.headers = std::move(script.headers);
  reply.headers.emplace_back("Connection", "close");
  reply.body = std::move(script.body);
  reply.stream = std::move(script.stream);
  // The whole length is declared, the rest of the body never comes.
  if (script.cutAfter) reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  if (script.stallMs > 0) {
    reply.stallMs = script.stallMs;
    reply.stallAfter = script.cutAfter.value_or(reply.body.size());
    if (script.cutAfter) reply.closeAfter = 0;
  } else if (script.cutAfter) {
    reply.closeAfter = script.cutAfter;
  }
  return reply;
}

}  // namespace jt::test
