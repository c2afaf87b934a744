// Preloaded into the program by bench_line: says "first frame" on standard error when a window's
// backing store is flushed for the first time, that is when the window is first shown, so that
// the start-up can be timed from outside without changing the program. Qt Widgets calls
// QBackingStore::flush across the library boundary, so this definition, loaded ahead of Qt Gui,
// takes the call and hands it on to Qt Gui's own.
#include <QBackingStore>

#include <cstdio>
#include <dlfcn.h>

void QBackingStore::flush(const QRegion &region, QWindow *window, const QPoint &offset)
{
    using Flush = void (*)(QBackingStore *, const QRegion &, QWindow *, const QPoint &);
    static const auto qtFlush = reinterpret_cast<Flush>(
            dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    static bool shown = false;
    qtFlush(this, region, window, offset);
    if (!shown) {
        shown = true;
        std::fputs("first frame\n", stderr);
        std::fflush(stderr);
    }
}
