#pragma once
// Runs the download queue's work on the window's thread: tasks become events posted to the
// window's object, delayed tasks single-shot timers on it. Tasks of a window that is gone
// are dropped with its events.
#include "queue/download_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

class CQueueHost : public IQueueHost {
public:
    explicit CQueueHost(QObject* target) : m_target(target) {}

    void Post(std::function<void()> task) override
    {
        QCoreApplication::postEvent(m_target, new TaskEvent(std::move(task)));
    }
    void PostDelayed(int ms, std::function<void()> task) override
    {
        QTimer::singleShot(ms, m_target, std::move(task));
    }

    // The target's event() hands its events here; true when it was a task.
    static bool Run(QEvent* e)
    {
        if (e->type() != TaskEvent::Type())
            return false;
        static_cast<TaskEvent*>(e)->task();
        return true;
    }

private:
    class TaskEvent : public QEvent {
    public:
        static QEvent::Type Type()
        {
            static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
            return type;
        }
        explicit TaskEvent(std::function<void()> t) : QEvent(Type()), task(std::move(t)) {}
        std::function<void()> task;
    };

    QObject* m_target;
};
