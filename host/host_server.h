// corvane-host put together: the UI thread, the pages, the listener and its network thread.
//
// Usage:
//   HostServer server(options, factory);       // listening when constructed
//   std::cout << "READY " << server.port() << ' ' << server.PageUrl() << std::endl;
//   ...
//   server.Stop();                              // pages closed, threads joined
//
// Tests run it inside their own process to count descriptors, threads and bytes.
#pragma once

#include "access_policy.h"
#include "apartment.h"
#include "host_options.h"
#include "http_server.h"
#include "page_host.h"
#include "static_files.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace corvane::host {

class HostServer {
 public:
  HostServer(const HostOptions& options, ControlFactory& factory);
  ~HostServer();

  std::uint16_t port() const { return policy_->port(); }
  const std::string& token() const { return policy_->token(); }
  std::string PageUrl() const;
  PageHost& pages() { return pages_; }
  Apartment& apartment() { return apartment_; }
  void Stop();

 private:
  Apartment apartment_;
  PageHost pages_;
  StaticFiles files_;
  std::unique_ptr<AccessPolicy> policy_;
  ServerContext context_;
  boost::asio::io_context io_;
  HttpServer server_;
  std::string page_;
  std::thread network_;
  bool stopped_ = false;
};

}  // namespace corvane::host
