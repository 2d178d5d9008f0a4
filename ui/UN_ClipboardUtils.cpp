/*
 * Reads the operator's clipboard as text or as local file paths, and writes remote text to it
 * tagged with the viewer's marker format. Each function fetches QGuiApplication::clipboard()
 * afresh and treats a missing clipboard or missing data as empty.
 */
#include "ui/UN_ClipboardUtils.h"

#include "app/UN_GlobalFunctions.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

std::string CFU_LocalClipboardText()
{
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* data = cb ? cb->mimeData() : nullptr;
    if (!data || !data->hasText())
        return {};
    return data->text().toStdString();
}

std::vector<TLocalClipPath> CFU_LocalClipboardFiles()
{
    std::vector<TLocalClipPath> paths;
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* data = cb ? cb->mimeData() : nullptr;
    if (!data || !data->hasUrls())
        return paths;
    GF_Log("[TQRTCWinViewer.SendClipBoard] INSIDE  Clipboard.HasFormat(CF_HDROP)", false);
    int i = 0;
    for (const QUrl& url : data->urls()) {
        // Non-file URLs are skipped without a log line, and i counts only logged files, so log
        // numbering runs 0, 1, 2 over the local files alone.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        GF_Log("[TQRTCWinViewer.SendClipBoard] CF_HDROP - file " + std::to_string(i++) + ". " + path.toStdString(),
               false);
        paths.push_back({path.toStdString(), QFileInfo(path).isDir()});
    }
    return paths;
}

void CFU_PutRemoteTextOnClipboard(const std::string& text)
{
    const std::string tag = "[TDesktopView.QORADeskControlReceiveClipboard] 40301001 ";
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) {
        GF_Log(tag + "Clipboard.open  ex no clipboard", true);
        return;
    }
    // setMimeData takes ownership of the new QMimeData, so it is not deleted here.
    auto* data = new QMimeData();
    data->setData(GC_ClipboardMarkerFormat, QByteArray());
    data->setText(QString::fromStdString(text));
    cb->setMimeData(data, QClipboard::Clipboard);
}
