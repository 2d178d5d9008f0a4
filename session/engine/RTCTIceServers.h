// The ICE servers the client hands to the engine, in order.
#pragma once

#include <string>
#include <vector>

namespace qrtc {

struct TIceServer {
    std::string Url;
    std::string UserName;
    std::string Password; // never logged

    std::string DisplayName() const { return Url; }
    void Assign(const TIceServer& other) { *this = other; }
};

class TIceServers {
public:
    TIceServer& Add();
    void Clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    const TIceServer& Item(int index) const { return m_items.at(static_cast<size_t>(index)); }
    const std::vector<TIceServer>& Items() const { return m_items; }
    void Assign(const TIceServers& other) { m_items = other.m_items; }

private:
    std::vector<TIceServer> m_items;
};

// type ":" address [":" port when not 0] ["?transport=" transport when given].
std::string BuildIceServerUrl(const std::string& type, const std::string& address, int port,
                              const std::string& transport);

} // namespace qrtc
