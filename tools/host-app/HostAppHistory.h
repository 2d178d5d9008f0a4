// The host application's side of the shared history database, for tests:
// holding a write lock from this process ("DBLOCK ms") and listing the
// History rows ("DBDUMP"). Same library binding and key as the viewer.
#pragma once

#include "session/history/UNA_SqlCipher.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class THostAppHistory : public QObject {
    Q_OBJECT
public:
    // folder: the one handed to the viewer as "dbuserpath" (may be empty).
    explicit THostAppHistory(std::string folder);

    // Takes SQLite's write lock on the database and keeps it for ms
    // milliseconds (the event loop keeps running). Prints what happened.
    void Lock(int ms);
    // Prints one JSON line per History row, then "DBDUMP end <count>".
    void Dump();

private:
    std::string FileName() const;
    void Release();

    std::string m_folder;
    std::unique_ptr<una::TSqlDb> m_lock;
    QTimer m_release;
};
