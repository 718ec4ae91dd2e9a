// The shell's task runtime: a small pool of worker threads for work that
// waits on the network or a bus, and timers that start such work later.
// Results that must reach GTK or WebKit go back through shell::on_main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class Tasks {
public:
    explicit Tasks(unsigned workers = 4);
    ~Tasks();  // Drops queued work, waits for running tasks and the timer thread.
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    void spawn(std::function<void()> task);
    // Spawns task once delay has passed; a later stop() drops it unrun.
    void after(std::chrono::milliseconds delay, std::function<void()> task);
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    void work();
    void time();

    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable timer_;
    std::deque<std::function<void()>> queue_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
};

}  // namespace shell
