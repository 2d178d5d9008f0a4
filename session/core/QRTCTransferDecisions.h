// What the file-transfer window does when the operator asks for a download,
// an upload or a delete: the relay limit, the overwrite question, the
// warnings, and the delete question that answers itself "No".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

// Largest selection that may cross a relayed connection.
constexpr int64_t kRelayLimitBytes = 2000000000;
// The delete question closes itself, answered "No", after this time.
constexpr std::chrono::milliseconds kDeleteQuestionLimit{10000};

// The selected pair of the connection. The candidates' protocol is "udp" or
// "tcp"; a relay shows in a candidate type. Unknown counts as relayed.
struct TConnectionRoute {
    std::string LocalCandidateType, RemoteCandidateType, RemoteCandidateProtocol;
};
bool IsRelayed(const TConnectionRoute& route);

enum class TTransferStep : int {
    Nothing = 0, // nothing selected: no word
    Warning,     // Title/Text, nothing queued
    Notice,      // the relay limit, nothing queued
    AskOverwrite,// Title/Text; start only on "Yes"
    Start,
};

struct TTransferPlan {
    TTransferStep Step = TTransferStep::Nothing;
    std::string Title, Text;
    std::vector<std::string> Params; // "@1" values
    std::vector<std::string> Items;  // download: remote items; upload: local paths
    int FileCount = 0;
    int64_t TotalBytes = 0;
};

// Download of the remote selection ("path|size" files, "." + path folders)
// into the local folder. localExists: whether a name is taken there.
TTransferPlan PlanDownload(const std::vector<std::string>& selected, bool relayed,
                           const std::function<bool(const std::string& name)>& localExists);

// Upload of local names (in localFolder) into remoteFolder. remoteHas:
// whether the remote folder shown holds a name. Folders count recursively.
TTransferPlan PlanUpload(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                         const std::string& remoteFolder, bool relayed,
                         const std::function<bool(const std::string& name)>& remoteHas);

// Title and text of the overwrite and relay notices, for the window.
extern const char* const kRelayLimitText;

// A question that answers itself "No" once its time is up (clock injected).
class TTimedQuestion {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    TTimedQuestion(std::chrono::milliseconds limit, TClock now);
    std::chrono::milliseconds Remaining() const;
    // The operator's answer counts only while time is left.
    bool Answer(bool yes) const;

private:
    TClock m_now;
    std::chrono::steady_clock::time_point m_deadline;
};

} // namespace qrtc
