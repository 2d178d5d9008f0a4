/*
 * Runs a TSimpleThread's function on its own thread. Destruction raises the terminate flag and
 * then joins, unless called on that thread itself.
 */
#include "support/UNA_ThreadUtilities.h"

namespace una {

TSimpleThread::TSimpleThread(ExecuteEvent execute) : m_execute(std::move(execute))
{
    m_thread = std::thread([this] {
        try {
            m_execute(*this);
        } catch (...) {
        }
    });
}

TSimpleThread::~TSimpleThread()
{
    Terminate();
    WaitFor();
}

void TSimpleThread::WaitFor()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

} // namespace una
