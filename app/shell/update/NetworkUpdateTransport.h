#pragma once

#include "UpdateTransport.h"

#include <QNetworkAccessManager>

namespace veltrine {

// Fetches over HTTP(S) with one QNetworkAccessManager: redirects only to
// addresses that are not less safe, at most 5, and every address reached
// must pass isAllowedUpdateUrl again; a transfer that stalls for
// `transferTimeoutMs` fails; the user agent is "Veltrine/<version>".
class NetworkUpdateTransport final : public UpdateTransport {
public:
    static constexpr int defaultTransferTimeoutMs = 30000;
    static constexpr int maximumRedirects = 5;

    explicit NetworkUpdateTransport(int transferTimeoutMs = defaultTransferTimeoutMs);

    UpdateTransfer* get(const QUrl& url) override;

private:
    QNetworkAccessManager m_manager;
    int m_transferTimeoutMs;
};

} // namespace veltrine
