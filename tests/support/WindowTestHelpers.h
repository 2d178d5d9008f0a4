// Helpers for tests that drive a real Qt window in process: run the event
// loop until something holds, and answer the viewer's next message box.
#pragma once

#include "ui/AMessageUnit.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qora::test {

// Runs the event loop until the condition holds or the limit passes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline void Pump(std::chrono::milliseconds d)
{
    PumpUntil([] { return false; }, d);
}

// Answers the next message box with Enter (Yes / OK) or Escape (No); its
// text is kept when asked.
inline void AnswerNextBox(bool yes, std::string* text = nullptr)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, yes, text] {
        TMessageForm* box = TMessageForm::Current();
        if (!box || !box->isVisible())
            return;
        if (text)
            *text = box->Message().toStdString();
        QTest::keyClick(box, yes ? Qt::Key_Return : Qt::Key_Escape);
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

} // namespace qora::test
