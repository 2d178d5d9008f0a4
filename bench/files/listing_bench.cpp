// The remote pane's fill, run by hand (prints figures): a listing of 20 000
// entries from its arrival to every row shown in a real view (the model and
// view of the file-transfer window, filled a batch per event-loop turn as
// the window does), against parsing and sorting the same listing without
// widgets; and the longest turn of the event loop while it fills. Both
// sides are taken as the best of five runs (a fresh view each), so one
// lucky or unlucky run on a shared machine does not make the ratio.
//   QT_QPA_PLATFORM=offscreen build/bin/files_listing_bench [entries]
// QORA_BENCH_TURNS=1 prints each turn's parts (next batch, add, events).
#include "session/core/QRTCRemoteBrowser.h"
#include "session/files/QRTCFileListFeed.h"
#include "ui/UN_RemoteFilesModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kBatch = 1000; // as the window
constexpr int kRuns = 5;

std::string Listing(int entries)
{
    std::string body = "/many/";
    for (int i = 0; i < entries; ++i)
        body += "#F|f" + std::to_string(100000 + (i * 7919) % entries) + ".txt|20241231235959|32|" + std::to_string(i);
    return body;
}

struct TFillRun {
    qint64 ShownNs = 0;
    qint64 ParseNs = 0; // of which the arrival's parse and sort
    qint64 LongestTurnNs = 0;
    bool Complete = false;
};

// Arrival to every row shown: parse, then the fill a batch per turn, the
// final order, and the paint of the view.
TFillRun FillOnce(QApplication& app, const std::string& body, int entries)
{
    qrtc::TRemoteBrowser browser({}, "LNX");
    TRemoteFilesModel model(browser, nullptr);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.resize(700, 500);
    view.show();
    app.processEvents();

    TFillRun run;
    qrtc::TQRTCFileListFeed feed;
    QElapsedTimer whole;
    whole.start();
    auto received = feed.ReceiveList("peer", "LNX", body, true);
    run.ParseNs = whole.nsecsElapsed();
    qrtc::TRowFill fill(feed, std::move(*received), kBatch);
    browser.BeginListing("/many/", fill.Total());
    model.Reset();
    bool done = false;
    while (!done) {
        QElapsedTimer turn;
        turn.start();
        auto batch = fill.NextBatch();
        const qint64 tNext = turn.nsecsElapsed();
        if (batch.empty()) {
            model.Reorder([&] { browser.EndListing(); });
            done = true;
        } else {
            model.Append(std::move(batch));
        }
        const qint64 tAppend = turn.nsecsElapsed();
        app.processEvents(); // the paint of this turn
        run.LongestTurnNs = std::max(run.LongestTurnNs, turn.nsecsElapsed());
        if (std::getenv("QORA_BENCH_TURNS"))
            std::printf("turn %s %.1f ms (next %.1f, add %.1f, events %.1f)\n", done ? "end" : "batch",
                        turn.nsecsElapsed() / 1e6, tNext / 1e6, (tAppend - tNext) / 1e6,
                        (turn.nsecsElapsed() - tAppend) / 1e6);
    }
    view.scrollToBottom();
    app.processEvents();
    run.ShownNs = whole.nsecsElapsed();
    run.Complete = model.rowCount() == entries + 1;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const std::string body = Listing(entries);

    // Parsing and sorting alone (what the receiving path does).
    qint64 parseNs = -1;
    for (int i = 0; i < kRuns; ++i) {
        qrtc::TQRTCFileListFeed feed;
        QElapsedTimer t;
        t.start();
        const auto l = feed.ReceiveList("peer", "LNX", body, true);
        const qint64 ns = t.nsecsElapsed();
        if (!l || l->Listing.Rows.size() != static_cast<size_t>(entries) + 1)
            return 1;
        parseNs = parseNs < 0 ? ns : std::min(parseNs, ns);
    }

    std::vector<TFillRun> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(FillOnce(app, body, entries));
        if (!runs.back().Complete)
            return 1;
    }
    const TFillRun best =
        *std::min_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.ShownNs < b.ShownNs; });
    std::vector<double> stalls;
    for (const auto& r : runs)
        stalls.push_back(double(r.LongestTurnNs) / double(r.ShownNs));
    std::sort(stalls.begin(), stalls.end());

    std::printf("entries                         %d\n", entries);
    std::printf("parse and sort (no widgets)     %.1f ms  (best of %d)\n", parseNs / 1e6, kRuns);
    std::printf("arrival to all rows shown       %.1f ms  (best of %d; %.2f x parse and sort; goal <= 3)\n",
                best.ShownNs / 1e6, kRuns, double(best.ShownNs) / double(parseNs));
    std::printf("  of which the arrival's parse  %.1f ms\n", best.ParseNs / 1e6);
    std::printf("longest event-loop turn         %.1f ms  in the best run (%.2f of its fill; goal <= 0.1)\n",
                best.LongestTurnNs / 1e6, double(best.LongestTurnNs) / double(best.ShownNs));
    std::printf("  longest turn / fill, %d runs  median %.2f, worst %.2f\n", kRuns, stalls[stalls.size() / 2],
                stalls.back());
    return 0;
}
