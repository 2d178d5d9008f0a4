/*
 * Turns a transfer request into a plan the window acts on: the items, file count and total bytes,
 * plus one step (warning, relay notice, overwrite question or start). Both planners fill the plan
 * and then share Conclude, where the relay limit outranks the overwrite question. TTimedQuestion
 * compares an injected clock with a deadline fixed at construction.
 */
#include "session/core/QRTCTransferDecisions.h"

#include "app/UN_Formats.h"
#include "app/UN_GlobalFunctions.h"

#include <sys/stat.h>

namespace qrtc {

const char* const kRelayLimitText =
    "The total size of the files you selected exceed the maximum allowed @1 for non p2p connections.";

namespace {

std::string NamePart(const std::string& path)
{
    const auto at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

TTransferPlan RelayNotice(TTransferPlan plan)
{
    plan.Step = TTransferStep::Notice;
    plan.Title = "Notice";
    plan.Text = kRelayLimitText;
    // The limit is given in decimal megabytes: 2000000000 / 1000000 gives "2000 MB" for @1.
    plan.Params = {std::to_string(kRelayLimitBytes / 1000000) + " MB"};
    return plan;
}

// The end of both plans: the relay limit first, then the question when
// something would be replaced, else start.
TTransferPlan Conclude(TTransferPlan plan, bool relayed, bool taken, const char* askTitle, const char* askText)
{
    // The limit is exceeded strictly: a relayed selection of exactly kRelayLimitBytes still
    // starts.
    if (relayed && plan.TotalBytes > kRelayLimitBytes)
        return RelayNotice(std::move(plan));
    if (taken) {
        plan.Step = TTransferStep::AskOverwrite;
        plan.Title = askTitle;
        plan.Text = askText;
        return plan;
    }
    plan.Step = TTransferStep::Start;
    return plan;
}

} // namespace

bool IsRelayed(const TConnectionRoute& r)
{
    if (r.LocalCandidateType == "relay" || r.RemoteCandidateType == "relay")
        return true;
    // Any other protocol, the empty string included, counts as relayed, so an unknown route is
    // held to the limit.
    return r.RemoteCandidateProtocol != "udp" && r.RemoteCandidateProtocol != "tcp";
}

TTransferPlan PlanDownload(const std::vector<std::string>& selected, bool relayed,
                           const std::function<bool(const std::string&)>& localExists)
{
    TTransferPlan plan;
    // An empty selection returns step Nothing with no items.
    if (selected.empty())
        return plan;
    bool taken = false;
    for (const auto& item : selected) {
        plan.Items.push_back(item);
        // Folder entries start with '.': they are listed in Items but not counted, sized or
        // checked for a clash.
        if (!item.empty() && item[0] == '.')
            continue;
        const auto bar = item.rfind('|');
        const std::string path = bar == std::string::npos ? item : item.substr(0, bar);
        // The size is the text after the last '|'; with no '|' the item adds 0 bytes. For example,
        // "a/b.txt|1500" gives path a/b.txt and 1500 bytes.
        plan.TotalBytes += bar == std::string::npos ? 0 : GF_StrToInt64Def(item.substr(bar + 1), 0);
        ++plan.FileCount;
        // Only the name part is checked locally ("a/b.txt" checks "b.txt"); a null callback means
        // no clash.
        taken = taken || (localExists && localExists(NamePart(path)));
    }
    return Conclude(std::move(plan), relayed, taken, "User action required",
                    "Some files already exist in the destination directory. Are you sure you want to overwrite them?");
}

TTransferPlan PlanUpload(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                         const std::string& remoteFolder, bool relayed,
                         const std::function<bool(const std::string&)>& remoteHas)
{
    TTransferPlan plan;
    auto warn = [&](const char* text) {
        plan.Step = TTransferStep::Warning;
        plan.Title = "Warning";
        plan.Text = text;
        return plan;
    };
    if (remoteFolder.empty())
        return warn("Please select target path");
    if (selectedNames.empty())
        return warn("Please select at least one item to transfer");
    // A slash is added only when missing, so "/home/u" and "/home/u/" both give "/home/u/x"; an
    // empty folder gives "/x".
    const std::string base = !localFolder.empty() && localFolder.back() == '/' ? localFolder : localFolder + "/";
    bool taken = false;
    for (const auto& name : selectedNames) {
        const std::string path = base + name;
        plan.Items.push_back(path);
        struct stat st {};
        // lstat does not follow links, so a symlink counts as a file of the link's own size. A
        // name lstat fails on stays in Items but adds no count, bytes or clash check.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> inside;
            // The recursive listing adds straight into the plan's FileCount and TotalBytes.
            GF_ListFilesRecursive(path, plan.FileCount, plan.TotalBytes, inside);
        } else {
            ++plan.FileCount;
            plan.TotalBytes += st.st_size;
        }
        taken = taken || (remoteHas && remoteHas(name));
    }
    return Conclude(std::move(plan), relayed, taken, "Warning",
                    "Some files already exist in the target directory. Are you sure you want to overwrite them?");
}

TTimedQuestion::TTimedQuestion(std::chrono::milliseconds limit, TClock now) : m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::steady_clock::now(); };
    // The deadline is fixed once, here; a null clock falls back to steady_clock.
    m_deadline = m_now() + limit;
}

std::chrono::milliseconds TTimedQuestion::Remaining() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - m_now());
    // Clamped to zero once the deadline has passed.
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool TTimedQuestion::Answer(bool yes) const
{
    // A No always counts as No. A Yes counts only strictly before the deadline, so a Yes at the
    // deadline itself reads as No.
    return yes && m_now() < m_deadline;
}

} // namespace qrtc
