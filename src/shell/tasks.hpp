// The shell's task runtime: a small pool of worker threads for work that
// waits on the network or a bus, and timers that start such work later.
// Results that must reach GTK or WebKit go back through shell::on_main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class Tasks {
public:
    explicit Tasks(unsigned workers = 4);
    // Drops queued work, waits for running tasks and the timer thread. Safe
    // from one of its own tasks (the one that dropped the app's last copy):
    // that worker is let go rather than waited for.
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    void spawn(std::function<void()> task);
    // Spawns task once delay has passed; a later stop() drops it unrun.
    void after(std::chrono::milliseconds delay, std::function<void()> task);
    void stop();
    // True once stop() has begun: work still running may give up early.
    bool stopping() const;

private:
    using Clock = std::chrono::steady_clock;
    // Owned jointly by the threads, so a worker let go by stop() can still
    // look at it after the Tasks object is gone.
    struct Queue {
        std::mutex mu;
        std::condition_variable ready;
        std::condition_variable timer;
        std::deque<std::function<void()>> work;
        std::multimap<Clock::time_point, std::function<void()>> timers;
        bool stopping = false;
    };
    static void work(const std::shared_ptr<Queue>& q);
    static void time(const std::shared_ptr<Queue>& q);

    std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
    std::vector<std::thread> threads_;
};

}  // namespace shell
