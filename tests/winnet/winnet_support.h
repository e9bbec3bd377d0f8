// Small steps shared by the tests that run Windows programs in namespaces.
#pragma once

#include <future>
#include <string>

#include "netlab.h"
#include "sandbox.h"

// The sandbox of a network test with Wine: its own network, and room in its
// /tmp for the wine server's folder and the programs' output.
inline SandboxOptions winNetwork() {
  SandboxOptions o = ownNetwork();
  o.tmpSize = "64m";
  return o;
}

// The two hosts most tests need: the server "srv" (10.9.0.1/24, where the
// Windows program runs) and a terminal "term" (10.9.0.2/24).
inline bool addServerAndTerminal(NetLab& lab) {
  return lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24") && lab.addHost("term", "eth0", "10.9.0.2/24");
}

// Runs body on a thread of its own that joined the host's network
// namespace (a namespace is a thread's own), and gives its result.
template <class F>
auto inHost(const std::string& host, F body) {
  return std::async(std::launch::async, [host, body] {
    if (!joinNetns(host)) throw std::runtime_error("no namespace " + host);
    return body();
  });
}
