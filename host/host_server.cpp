#include "host_server.h"

namespace corvane::host {

HostServer::HostServer(const HostOptions& options, ControlFactory& factory)
    : pages_(apartment_, factory),
      files_(options.webRoot),
      context_{pages_, nullptr, files_, options.attachTimeout, options.orderWait,
               options.requestTimeout,
               {options.maxConnections, options.maxConnectionsPerPeer},
               options.socketIdleTimeout},
      io_(1),
      server_(io_, context_),
      page_(options.page) {
  const std::uint16_t port = server_.Listen(options.bind, options.port);
  policy_ = std::make_unique<AccessPolicy>(AccessPolicy::NewToken(), port, options.allowOrigins);
  context_.policy = policy_.get();
  network_ = std::thread([this] { io_.run(); });
}

HostServer::~HostServer() { Stop(); }

std::string HostServer::PageUrl() const {
  return policy_->OwnOrigin() + "/" + page_ + "?token=" + policy_->token();
}

void HostServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  pages_.CloseAll();
  io_.stop();
  if (network_.joinable()) network_.join();
  server_.Close();
  // Sessions still held by pending operations go with the io_context (destroyed before the
  // pages, see the member order); their pages are closed already.
  apartment_.Stop();
}

}  // namespace corvane::host
