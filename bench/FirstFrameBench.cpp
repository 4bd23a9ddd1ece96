// Time from exec to the first frame of a program's window, and the program's peak RSS, on
// the X display in DISPLAY (scripts/bench runs this in tests/fixtures/display-testbed: Xvfb,
// GTK drawing with cairo). `kelo` is measured beside a reference measured the same way in
// the same run: a libadwaita window holding one label (bench_reference_window).
//
//   bench_first_frame KELO REFERENCE [RUNS]      RUNS defaults to 20, after 2 warm-ups
//
// A run starts the program, watches the root window for the program's top-level window to
// be mapped, then reads the window's pixels each time the program draws into it (the X
// server's damage reports) until its content area (inside a margin for the frame the window
// draws itself, below the header bar) shows more than one colour: drawn content. Reading
// only when something was drawn, rather than every millisecond, keeps the measurement from
// loading the X server and the processors it shares with the measured program (each poll
// copied the whole content area through the X server, for as long as a program took to
// draw). The program is then
// ended with SIGTERM, the time until it has exited measured (quitting: a desktop's Quit and
// Ctrl+Q take the same way out), and its peak RSS read from its resource usage.
#include "Statistics.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double milliseconds;
    double quitMilliseconds;
    double peakMegabytes;
};

bool drawn(Display* display, Window window)
{
    XWindowAttributes attributes {};
    constexpr int frame = 10, headerBar = 60;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable
        || attributes.height <= headerBar + frame || attributes.width <= 2 * frame)
        return false;
    XImage* image = XGetImage(display, window, frame, headerBar, unsigned(attributes.width - 2 * frame),
        unsigned(attributes.height - headerBar - frame), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < image->height && !varied; y += 2) {
        for (int x = 0; x < image->width && !varied; ++x)
            varied = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return varied;
}

// Waits up to `deadline` for an event, and takes it.
bool nextEvent(Display* display, XEvent& event, Clock::time_point deadline)
{
    while (!XPending(display)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd connection {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, int(left));
    }
    XNextEvent(display, &event);
    return true;
}

Sample measure(Display* display, int damageEventBase, const std::vector<std::string>& command)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True); // drop what earlier runs left
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Window window = 0;
    Damage damage = 0;
    bool shown = false;
    const auto deadline = start + std::chrono::seconds(20);
    XEvent event;
    while (!shown && nextEvent(display, event, deadline)) {
        if (!window && event.type == MapNotify) {
            window = event.xmap.window;
            damage = XDamageCreate(display, window, XDamageReportNonEmpty); // freed with the window
            shown = drawn(display, window); // drawn before its damage was followed
        } else if (damage && event.type == damageEventBase + XDamageNotify
            && reinterpret_cast<XDamageNotifyEvent&>(event).damage == damage) {
            XDamageSubtract(display, damage, None, None); // the next drawing reports again
            shown = drawn(display, window);
        }
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shown) {
        std::fprintf(stderr, "first-frame: %s drew no window within 20 s\n", argv[0]);
        std::exit(1);
    }
    const auto quitting = Clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double quit = std::chrono::duration<double, std::milli>(Clock::now() - quitting).count();
    return {elapsed, quit, double(usage.ru_maxrss) / 1024};
}

void report(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> times, quits, memory;
    for (const auto& sample : samples) {
        times.push_back(sample.milliseconds);
        quits.push_back(sample.quitMilliseconds);
        memory.push_back(sample.peakMegabytes);
    }
    std::printf("%-22s %10.1f %10.1f %14.1f %14.1f\n", name, kelo::bench::median(times), kelo::bench::quantile(times, 0.9),
        kelo::bench::median(quits), kelo::bench::quantile(memory, 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_first_frame KELO REFERENCE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first-frame: cannot open the display (run it in tests/fixtures/display-testbed)\n");
        return 1;
    }
    int damageEventBase = 0, damageErrorBase = 0;
    int damageMajor = 1, damageMinor = 1;
    if (!XDamageQueryExtension(display, &damageEventBase, &damageErrorBase) || !XDamageQueryVersion(display, &damageMajor, &damageMinor)) {
        std::fprintf(stderr, "first-frame: the X server has no DAMAGE extension\n");
        return 1;
    }
    const std::vector<std::string> kelo {argv[1]}, reference {argv[2]};
    std::vector<Sample> keloSamples, referenceSamples;
    for (int i = 0; i < 2 + runs; ++i) {
        auto keloSample = measure(display, damageEventBase, kelo);
        auto referenceSample = measure(display, damageEventBase, reference);
        if (i >= 2) {
            keloSamples.push_back(keloSample);
            referenceSamples.push_back(referenceSample);
        }
    }
    std::vector<double> keloTimes, keloQuits, keloMemory, referenceTimes;
    for (const auto& sample : keloSamples) {
        keloTimes.push_back(sample.milliseconds);
        keloQuits.push_back(sample.quitMilliseconds);
        keloMemory.push_back(sample.peakMegabytes);
    }
    for (const auto& sample : referenceSamples)
        referenceTimes.push_back(sample.milliseconds);
    std::printf("exec to first frame, %d runs each after 2 warm-ups (GSK_RENDERER=%s)\n", runs, std::getenv("GSK_RENDERER") ? std::getenv("GSK_RENDERER") : "default");
    std::printf("%-22s %10s %10s %14s %14s\n", "", "median ms", "p90 ms", "quit median ms", "peak RSS MB");
    report("kelo", keloSamples);
    report("libadwaita window (ref.)", referenceSamples);
    const double medianMs = kelo::bench::median(keloTimes), peakMb = kelo::bench::quantile(keloMemory, 1.0);
    const double quitMs = kelo::bench::quantile(keloQuits, 1.0);
    const double ratio = medianMs / kelo::bench::median(referenceTimes);
    std::printf("kelo / reference (median): %.2fx\n", ratio);
    std::printf("targets (kelo): median <= 400 ms: %s; <= 1.2x the reference: %s; every quit <= 200 ms: %s; peak RSS <= 150 MB: %s\n",
        kelo::bench::verdict(medianMs <= 400), kelo::bench::verdict(ratio <= 1.2), kelo::bench::verdict(quitMs <= 200),
        kelo::bench::verdict(peakMb <= 150));
    XCloseDisplay(display);
    return 0;
}
