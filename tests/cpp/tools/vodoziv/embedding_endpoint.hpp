// An OpenAI-compatible embedding endpoint on the loopback, for tests of the host's vector road.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>

#include "loopback_http_server.hpp"
#include "support/core/value.hpp"

namespace vodoziv_test {

/// An OpenAI-compatible endpoint whose vector of a text counts a few of its letters, in
/// `dimensions` elements; a text holding "poison" gets `poison` as its second element.
class Endpoint {
public:
    Endpoint()
        : server_([this](const qavo::testing::HttpExchange& ex) {
              const qavo::support::Value request = qavo::support::Value::parse(ex.body);
              qavo::support::Value data = qavo::support::Value::array();
              for (size_t i = 0; i < request["input"].size(); ++i) {
                  const std::string text = request["input"][i];
                  qavo::support::Value v = qavo::support::Value::array();
                  for (int k = 0; k < dimensions; ++k) v.push_back(double(std::count(text.begin(), text.end(), static_cast<char>('a' + k))) + 0.5);
                  if (text.find("poison") != std::string::npos) v[1] = poison;
                  data.push_back(qavo::support::Value{{"index", i}, {"embedding", v}});
              }
              return qavo::testing::HttpReply{200, qavo::support::Value{{"data", data}}.dump()};
          }) {}
    std::string url() const { return server_.url() + "/v1"; }
    std::atomic<int> dimensions{4};
    double poison = 1e39;

private:
    qavo::testing::LoopbackHttpServer server_;
};

}  // namespace vodoziv_test
