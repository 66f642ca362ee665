#include "platform/net/relay_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace obx {
namespace {

constexpr size_t kLongRun = 8 * 1024;

// The first position from `from` on that needs a closer look: a LF without a CR before
// it, or a "." that starts a line; n when there is none. Most bodies have neither, so
// this is the one pass over every byte.
size_t NextSpecial(const char* d, size_t from, size_t n, bool lineStart) {
    size_t i = from;
    if (i == 0) {
        if (n == 0)
            return 0;
        if (d[0] == '\n' || (d[0] == '.' && lineStart))
            return 0;
        i = 1;
    }
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i dot = _mm_set1_epi8('.');
    for (; i + 16 <= n; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i - 1));
        const __m128i bareLf = _mm_andnot_si128(_mm_cmpeq_epi8(prev, cr), _mm_cmpeq_epi8(cur, lf));
        const __m128i dotLine = _mm_and_si128(_mm_cmpeq_epi8(prev, lf), _mm_cmpeq_epi8(cur, dot));
        const int mask = _mm_movemask_epi8(_mm_or_si128(bareLf, dotLine));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const char c = d[i];
        const char before = d[i - 1];
        if ((c == '\n' && before != '\r') || (c == '.' && before == '\n'))
            return i;
    }
    return n;
}

}  // namespace

size_t RelayScan(std::string_view data, RelayState& state,
                 const std::function<void(std::string_view)>& sink) {
    const char* d = data.data();
    const size_t n = data.size();
    size_t run = 0;  // start of the bytes not yet passed on
    size_t p = 0;
    size_t cut = std::string_view::npos;  // a line start before which all is decided
    for (;;) {
        const size_t i = NextSpecial(d, p, n, state.lineStart);
        if (i >= n)
            break;
        if (d[i] == '\n') {
            if (i > run)
                sink(data.substr(run, i - run));
            sink("\r\n");
            run = p = i + 1;
            continue;
        }
        // A "." at a line start: the final line, a dot-stuffed line, or not known yet.
        if ((i + 1 < n && d[i + 1] == '\n') ||
            (i + 2 < n && d[i + 1] == '\r' && d[i + 2] == '\n')) {
            if (i > run)
                sink(data.substr(run, i - run));
            sink(".\r\n");
            state.done = true;
            state.lineStart = true;
            return i + (d[i + 1] == '\n' ? 2 : 3);
        }
        if (n - i < 3) {
            cut = i;
            break;
        }
        p = i + 1;
    }
    if (cut == std::string_view::npos) {
        const size_t lf = data.rfind('\n');
        cut = lf == std::string_view::npos ? 0 : lf + 1;
    }
    size_t end = cut;
    bool lineStart = cut > 0 ? true : state.lineStart;
    if (n - cut > kLongRun) {
        // A long run without a line end goes out as it is, keeping a final CR (the next
        // byte may be its LF).
        end = d[n - 1] == '\r' ? n - 1 : n;
        lineStart = false;
    }
    if (end > run)
        sink(data.substr(run, end - run));
    state.lineStart = lineStart;
    return end;
}

}  // namespace obx
