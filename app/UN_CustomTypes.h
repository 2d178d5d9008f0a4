// Records shared across the viewer.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct CT_ProgramVersionInfo {
    int32_t Major = 0, Minor = 0, Release = 0, Build = 0, Priority = 0;
    std::string Date;
    std::string Link;
    bool IsBeta = false;

    std::string ToText() const
    {
        return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
               std::to_string(Build);
    }
};

// One ICE server as the host application hands it over.
struct CT_IceServer {
    std::string id;
    std::string URL;
    std::string username;
    std::string password;
    int32_t port = 0;
    std::string TType;    // scheme: stun, turn
    std::string Trasport; // udp, tcp
};

// Servers of one HELLO, keyed by their position ("0", "1", ...), in position order.
struct CT_IceServerList {
    std::map<int, CT_IceServer> byPosition;
};

// One line of connection statistics (the selected candidate pair).
struct CT_StatRecord {
    std::string RemoteCandidateType, RemoteCandidateIp, RemoteCandidateProtocol;
    std::string LocalCandidateType, LocalCandidateIp, LocalCandidateProtocol;
};
