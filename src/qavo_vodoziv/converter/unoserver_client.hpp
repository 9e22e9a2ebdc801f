// A client of the unoserver conversion service (LibreOffice behind an XML-RPC endpoint).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/core/value.hpp"

namespace qavo::support::http {
class Session;
}

namespace qavo_vodoziv::converter {

using qavo::support::Value;

class UnoClient {
public:
    /// The service API this client speaks; a service answering another one is refused.
    static constexpr const char* kApiVersion = "3";

    /// `host_location`: "remote" sends the file's bytes, "local" its absolute path (the service
    /// must see the same files), "auto" is local for "127.0.0.1" and "localhost" and remote
    /// otherwise. The result comes back as bytes in every mode. `timeout` (seconds, > 0) bounds each
    /// call to the service, the conversion included.
    UnoClient(std::string server, std::string port, const std::string& host_location, double timeout);
    ~UnoClient();
    UnoClient(const UnoClient&) = delete;
    UnoClient& operator=(const UnoClient&) = delete;

    /// Has the service convert the file at `inpath` to the type of extension `convert_to` and
    /// the result written at `outpath`. `infiltername` names LibreOffice's import filter (a
    /// PDF opens in Writer only through "writer_pdf_import"); null lets LibreOffice choose from
    /// the bytes. Raises on every failure: the service unreachable or too slow (the library's
    /// HTTP errors), a fault answer, another API version or an unknown import filter
    /// (RuntimeError).
    void convert(const std::string& inpath, const std::string& outpath, const std::string& convert_to,
                 const std::optional<std::string>& infiltername = std::nullopt) const;

    /// The service's description: its version, API, import and export filters.
    Value info() const;

    const std::string& server() const { return server_; }
    const std::string& port() const { return port_; }
    bool remote() const { return remote_; }
    double timeout() const { return timeout_; }

private:
    Value call(const std::string& method, const std::vector<Value>& params) const;

    std::string server_;
    std::string port_;
    bool remote_;
    double timeout_;
    std::string url_;
    std::unique_ptr<qavo::support::http::Session> session_;
};

}  // namespace qavo_vodoziv::converter
