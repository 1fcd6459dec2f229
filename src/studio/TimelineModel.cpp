#include "studio/TimelineModel.h"

#include "render/Composition.h"
#include "studio/EditSession.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace spulwerk {

namespace {

// Labelled steps of the ruler and the unlabelled steps between them, seconds.
struct TickStep {
    double major, minor;
};
constexpr std::array<TickStep, 18> tickSteps{{
    {0.1, 0.02},
    {0.2, 0.05},
    {0.5, 0.1},
    {1, 0.2},
    {2, 0.5},
    {5, 1},
    {10, 2},
    {15, 5},
    {30, 5},
    {60, 10},
    {120, 30},
    {300, 60},
    {600, 120},
    {900, 300},
    {1800, 300},
    {3600, 600},
    {7200, 1200},
    {18000, 3600},
}};

// The shortest zoom the edges can make, seconds.
constexpr double minZoomSeconds = 0.25;

// Sorts by start, keeping the order of equal starts, and tells where the element that was
// at `index` went.
template <class T> int sortByStart(std::vector<T>& list, int index) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return list[a].start < list[b].start; });
    std::vector<T> sorted;
    sorted.reserve(list.size());
    int moved = index;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == index)
            moved = static_cast<int>(i);
        sorted.push_back(std::move(list[order[i]]));
    }
    list = std::move(sorted);
    return moved;
}

bool isDragPart(TimelineHit::Part part) {
    using P = TimelineHit::Part;
    return part == P::trimStart || part == P::trimEnd || part == P::cutStart || part == P::cutEnd ||
           part == P::zoom || part == P::zoomStart || part == P::zoomEnd;
}

} // namespace

TimelineModel::TimelineModel(EditSession& session, bool hasSystemAudio, bool hasMicrophone)
    : TimelineModel(session, hasSystemAudio, hasMicrophone, Metrics{}) {}

TimelineModel::TimelineModel(EditSession& session, bool hasSystemAudio, bool hasMicrophone,
                             Metrics metrics)
    : session_(session), hasSystemAudio_(hasSystemAudio), hasMicrophone_(hasMicrophone),
      metrics_(metrics) {
    const CaptureInfo& info = session_.composition().info();
    duration_ = std::max(0.0, info.duration);
    fps_ = info.fps > 0 ? static_cast<double>(info.fps) : 60.0;
    layoutRows();
}

void TimelineModel::layoutRows() {
    double y = 0;
    auto next = [&](TimelineBand& band, double height) {
        band = {y, height};
        if (height > 0)
            y += height + metrics_.gap;
    };
    next(rulerBand_, metrics_.ruler);
    next(stripBand_, metrics_.strip);
    next(systemBand_, hasSystemAudio_ ? metrics_.wave : 0);
    next(micBand_, hasMicrophone_ ? metrics_.wave : 0);
    zoomBand_ = {y, metrics_.zoom};
}

void TimelineModel::changed() {
    if (onViewChanged)
        onViewChanged();
}

double TimelineModel::frameAligned(double t) const {
    return static_cast<double>(std::llround(t * fps_)) * (1.0 / fps_);
}

double TimelineModel::clampTime(double t) const {
    if (!(t > 0))
        return 0;
    return std::min(t, duration_);
}

// --- Time and position ---

void TimelineModel::setWidth(double width) {
    width_ = std::max(0.0, width);
    clampView();
    changed();
}

void TimelineModel::clampView() {
    const double content = std::max(1.0, width_ - 2 * metrics_.inset);
    const double span = duration_ > 0 ? duration_ : 1.0;
    const double fit = content / span;
    const double most = std::max(fit, content / metrics_.minVisibleSeconds);
    if (fitted_ || !(pixelsPerSecond_ >= fit))
        pixelsPerSecond_ = fit;
    pixelsPerSecond_ = std::min(pixelsPerSecond_, most);
    fitted_ = pixelsPerSecond_ <= fit * (1 + 1e-9);
    const double visible = content / pixelsPerSecond_;
    viewStart_ = std::clamp(viewStart_, 0.0, std::max(0.0, span - visible));
    if (fitted_)
        viewStart_ = 0;
}

double TimelineModel::xForTime(double t) const {
    return metrics_.inset + (t - viewStart_) * pixelsPerSecond_;
}

double TimelineModel::timeForX(double x) const {
    return viewStart_ + (x - metrics_.inset) / pixelsPerSecond_;
}

double TimelineModel::visibleEnd() const {
    return timeForX(width_ - metrics_.inset);
}

bool TimelineModel::zoomedIn() const {
    return !fitted_;
}

void TimelineModel::zoomAround(double x, double factor) {
    if (!(factor > 0))
        return;
    const double anchor = timeForX(x);
    fitted_ = false;
    pixelsPerSecond_ *= factor;
    clampView();
    if (!fitted_)
        viewStart_ = anchor - (x - metrics_.inset) / pixelsPerSecond_;
    clampView();
    changed();
}

void TimelineModel::scrollBy(double pixels) {
    if (fitted_)
        return;
    viewStart_ += pixels / pixelsPerSecond_;
    clampView();
    changed();
}

bool TimelineModel::wheel(double x, double angleDeltaX, double angleDeltaY, bool ctrl) {
    if (ctrl) {
        const double notches = (angleDeltaY != 0 ? angleDeltaY : angleDeltaX) / 120.0;
        if (notches == 0)
            return false;
        zoomAround(x, std::pow(1.25, notches));
        return true;
    }
    if (fitted_)
        return false;
    // Down and right go later; a notch moves a tenth of what is shown.
    const double notches = (angleDeltaX != 0 ? -angleDeltaX : -angleDeltaY) / 120.0;
    if (notches == 0)
        return false;
    scrollBy(notches * 0.1 * (width_ - 2 * metrics_.inset));
    return true;
}

void TimelineModel::reveal(double t) {
    if (fitted_)
        return;
    const double margin = 0.05 * (visibleEnd() - viewStart_);
    if (t >= viewStart_ && t <= visibleEnd() - margin)
        return;
    // Page on, so that a playing playhead does not drag the view along frame by frame.
    viewStart_ = t - margin;
    clampView();
    changed();
}

std::string TimelineModel::tickLabel(double t, double majorStep) {
    const bool tenths = majorStep < 1 - 1e-9;
    // In tenths of a second, so that 0.3 does not become 0:00.2999.
    const long long tenthsTotal = std::llround(t * 10);
    const long long seconds = tenths ? tenthsTotal / 10 : std::llround(t);
    const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char text[32];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    std::string result = text;
    if (tenths)
        result += "." + std::to_string(tenthsTotal % 10);
    return result;
}

std::vector<TimelineTick> TimelineModel::ticks() const {
    std::vector<TimelineTick> result;
    if (!(pixelsPerSecond_ > 0))
        return result;
    TickStep step = tickSteps.back();
    for (const TickStep& candidate : tickSteps) {
        if (candidate.major * pixelsPerSecond_ >= metrics_.labelSpacing) {
            step = candidate;
            break;
        }
    }
    // Minor ticks closer than 4 pixels would only grey the ruler.
    const double minor = step.minor * pixelsPerSecond_ >= 4 ? step.minor : step.major;
    const double from = std::max(0.0, viewStart_);
    const double to = std::min(duration_, visibleEnd());
    const long long first = static_cast<long long>(std::ceil(from / minor - 1e-9));
    const long long perMajor = std::llround(step.major / minor);
    for (long long k = first;; ++k) {
        const double t = static_cast<double>(k) * minor;
        if (t > to + 1e-9)
            break;
        TimelineTick tick;
        tick.time = t;
        tick.x = xForTime(t);
        tick.major = perMajor <= 1 || k % perMajor == 0;
        if (tick.major)
            tick.label = tickLabel(t, step.major);
        result.push_back(std::move(tick));
    }
    return result;
}

double TimelineModel::pictureSlotWidth(double aspect) const {
    // Whole pixels, so that pictures made at the strip's height are drawn unscaled.
    return std::max(8.0, std::round(metrics_.strip * (aspect > 0 ? aspect : 16.0 / 9)));
}

// --- What the timeline shows ---

void TimelineModel::setPlayhead(double t) {
    if (t == playhead_)
        return;
    playhead_ = t;
    changed();
}

TimelineModel::Selection TimelineModel::selection() const {
    using Kind = Selection::Kind;
    const size_t index = static_cast<size_t>(std::max(0, selection_.index));
    if (selection_.kind == Kind::cut && index < session_.settings().cuts.size())
        return selection_;
    if (selection_.kind == Kind::zoom && index < session_.composition().zoomSpecs().size())
        return selection_;
    return {};
}

void TimelineModel::select(Selection selection) {
    if (selection.index < 0)
        selection = {};
    const bool same = selection == selection_;
    selection_ = selection;
    if (selection.kind == Selection::Kind::zoom)
        session_.selectZoom(selection.index);
    if (!same)
        changed();
}

void TimelineModel::zoomChosenInRow(int index) {
    const Selection chosen{Selection::Kind::zoom, index};
    if (chosen.index >= 0 && chosen != selection_) {
        selection_ = chosen;
        changed();
    }
}

TimelineHit TimelineModel::hitTest(double x, double y) const {
    using P = TimelineHit::Part;
    TimelineHit hit;
    hit.time = clampTime(timeForX(x));
    if (rulerBand_.contains(y)) {
        hit.part =
            std::abs(x - xForTime(playhead_)) <= metrics_.playheadGrab ? P::playhead : P::ruler;
        return hit;
    }
    const bool onTracks = y >= stripBand_.top && y < zoomBand_.top;
    if (onTracks) {
        // The trim's handles first, then the cuts' edges (the nearest wins), then the blocks.
        // A handle is drawn outside the kept part, as wide as its grab, so it is grabbed
        // around its middle.
        const Composition& composition = session_.composition();
        const double half = metrics_.handleGrab / 2;
        const double startDistance = std::abs(x - (xForTime(composition.effectiveStart()) - half));
        const double endDistance = std::abs(x - (xForTime(composition.effectiveEnd()) + half));
        if (std::min(startDistance, endDistance) <= metrics_.handleGrab) {
            hit.part = startDistance < endDistance ? P::trimStart : P::trimEnd;
            return hit;
        }
        const std::vector<CutRange>& cuts = session_.settings().cuts;
        double nearest = metrics_.edgeGrab;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const double a = std::abs(x - xForTime(cuts[i].start));
            const double b = std::abs(x - xForTime(cuts[i].end));
            if (a <= nearest) {
                nearest = a;
                hit.part = P::cutStart;
                hit.index = static_cast<int>(i);
            }
            if (b <= nearest) {
                nearest = b;
                hit.part = P::cutEnd;
                hit.index = static_cast<int>(i);
            }
        }
        if (hit.part != P::none)
            return hit;
        // The last one drawn lies on top.
        for (size_t i = cuts.size(); i-- > 0;) {
            if (xForTime(cuts[i].start) < x && x < xForTime(cuts[i].end)) {
                hit.part = P::cut;
                hit.index = static_cast<int>(i);
                return hit;
            }
        }
        hit.part = P::track;
        return hit;
    }
    if (zoomBand_.contains(y)) {
        const std::vector<ZoomSpec>& zooms = session_.composition().zoomSpecs();
        for (size_t i = zooms.size(); i-- > 0;) {
            const double left = xForTime(zooms[i].start);
            const double right = xForTime(zooms[i].end);
            // A narrow block keeps a middle to move it by.
            const double grab = std::min(metrics_.edgeGrab, std::max(0.0, right - left) / 3);
            if (x < left - grab || x > right + grab)
                continue;
            hit.index = static_cast<int>(i);
            if (std::abs(x - left) <= grab)
                hit.part = P::zoomStart;
            else if (std::abs(x - right) <= grab)
                hit.part = P::zoomEnd;
            else
                hit.part = P::zoom;
            return hit;
        }
        hit.part = P::zoomTrack;
        return hit;
    }
    return hit;
}

TimelineModel::Pointer TimelineModel::pointerAt(double x, double y) const {
    using P = TimelineHit::Part;
    switch (hitTest(x, y).part) {
    case P::trimStart:
    case P::trimEnd:
    case P::cutStart:
    case P::cutEnd:
    case P::zoomStart:
    case P::zoomEnd:
        return Pointer::resize;
    case P::zoom:
        return Pointer::move;
    default:
        return Pointer::arrow;
    }
}

// --- The pointer ---

TimelineHit::Part TimelineModel::dragging() const {
    return press_ && dragging_ ? press_->hit.part : TimelineHit::Part::none;
}

void TimelineModel::press(double x, double y) {
    using P = TimelineHit::Part;
    using Kind = Selection::Kind;
    const TimelineHit hit = hitTest(x, y);
    Press p;
    p.hit = hit;
    p.x = x;
    p.settings = session_.settings();
    p.zooms = session_.composition().zoomSpecs();
    p.effectiveStart = session_.composition().effectiveStart();
    p.effectiveEnd = session_.composition().effectiveEnd();
    press_ = std::move(p);
    dragging_ = false;
    scrubbing_ = false;

    switch (hit.part) {
    case P::none:
        press_.reset();
        return;
    case P::playhead:
    case P::ruler:
    case P::track:
    case P::zoomTrack:
        select({});
        scrubbing_ = true;
        break;
    case P::cut:
        // A cut is selected by a click on it; the playhead goes there as well, so that the
        // tracks stay a place to seek also where they are cut.
        select({Kind::cut, hit.index});
        scrubbing_ = true;
        break;
    case P::cutStart:
    case P::cutEnd:
        select({Kind::cut, hit.index});
        break;
    case P::zoom:
    case P::zoomStart:
    case P::zoomEnd:
        select({Kind::zoom, hit.index});
        break;
    case P::trimStart:
    case P::trimEnd:
        select({});
        break;
    }
    if (scrubbing_ && onSeek)
        onSeek(hit.time);
}

void TimelineModel::move(double x, double /*y*/) {
    if (!press_)
        return;
    if (scrubbing_) {
        if (onSeek)
            onSeek(clampTime(timeForX(x)));
        return;
    }
    if (!isDragPart(press_->hit.part))
        return;
    if (!dragging_) {
        if (std::abs(x - press_->x) < metrics_.dragThreshold)
            return;
        dragging_ = true;
        session_.beginDrag();
    } else if (!session_.dragging()) {
        // Undone while the button was held: the drag is over until the next press.
        press_.reset();
        dragging_ = false;
        changed();
        return;
    }
    drag(x);
}

void TimelineModel::drag(double x) {
    using P = TimelineHit::Part;
    const double delta = timeForX(x) - timeForX(press_->x);
    int moved = press_->hit.index;
    ProjectSettings s = draggedSettings(delta, moved);
    const TimelineHit::Part part = press_->hit.part;
    if (part != P::trimStart && part != P::trimEnd)
        selection_.index = moved; // the sort may have moved it
    // The trim and the cuts show the frame at the edge being dragged.
    std::optional<double> seekTo;
    if (part == P::trimStart)
        seekTo = s.trimStart;
    else if (part == P::trimEnd)
        seekTo = s.trimEnd;
    else if (part == P::cutStart || part == P::cutEnd) {
        const CutRange& cut = s.cuts[static_cast<size_t>(moved)];
        seekTo = part == P::cutStart ? cut.start : cut.end;
    }
    session_.dragTo(std::move(s));
    if (seekTo && onSeek)
        onSeek(clampTime(*seekTo));
    changed();
}

ProjectSettings TimelineModel::draggedSettings(double delta, int& movedIndex) const {
    using P = TimelineHit::Part;
    const Press& p = *press_;
    ProjectSettings s = p.settings;
    const int index = p.hit.index;
    switch (p.hit.part) {
    case P::trimStart: {
        const double t =
            std::clamp(p.effectiveStart + delta, 0.0, std::max(0.0, p.effectiveEnd - 0.5));
        s.trimStart = frameAligned(t);
        break;
    }
    case P::trimEnd: {
        const double t = std::clamp(p.effectiveEnd + delta,
                                    std::min(duration_, p.effectiveStart + 0.5), duration_);
        s.trimEnd = frameAligned(t);
        break;
    }
    case P::cutStart:
    case P::cutEnd: {
        // Long enough for the cut rule of the cut row (more than 0.01 s).
        const double shortest = std::ceil(0.0101 * fps_) / fps_;
        CutRange& cut = s.cuts[static_cast<size_t>(index)];
        if (p.hit.part == P::cutStart)
            cut.start = frameAligned(std::clamp(cut.start + delta, 0.0, cut.end - shortest));
        else
            cut.end = frameAligned(std::clamp(cut.end + delta, cut.start + shortest, duration_));
        movedIndex = sortByStart(s.cuts, index);
        break;
    }
    case P::zoom:
    case P::zoomStart:
    case P::zoomEnd: {
        // Editing a zoom stores the list in effect, automatic ones included, as the zoom row
        // does; a neighbour is not crossed, but a zoom that overlaps one already may stay.
        std::vector<ZoomSpec> zooms = p.zooms;
        ZoomSpec& zoom = zooms[static_cast<size_t>(index)];
        const ZoomSpec before = zoom;
        const double lowest =
            index > 0 ? std::min(zooms[static_cast<size_t>(index) - 1].end, before.start) : 0.0;
        const double highest =
            static_cast<size_t>(index) + 1 < zooms.size()
                ? std::max(zooms[static_cast<size_t>(index) + 1].start, before.end)
                : std::max(duration_, before.end);
        if (p.hit.part == P::zoom) {
            const double length = before.end - before.start;
            const double start = frameAligned(
                std::clamp(before.start + delta, lowest, std::max(lowest, highest - length)));
            const double shift = start - before.start;
            zoom.start = start;
            zoom.end = before.end + shift;
            // The camera looks at the same places, at the same moments of the zoom.
            for (FocusKey& key : zoom.focus)
                key.t += shift;
        } else if (p.hit.part == P::zoomStart) {
            zoom.start = frameAligned(std::clamp(before.start + delta, lowest,
                                                 std::max(lowest, before.end - minZoomSeconds)));
        } else {
            zoom.end = frameAligned(
                std::clamp(before.end + delta, before.start + minZoomSeconds, highest));
        }
        movedIndex = sortByStart(zooms, index);
        s.zooms = std::move(zooms);
        break;
    }
    default:
        break;
    }
    return s;
}

void TimelineModel::release(double /*x*/, double /*y*/) {
    if (!press_)
        return;
    // The last move has put everything where the pointer is.
    if (dragging_) {
        session_.endDrag();
        if (selection_.kind == Selection::Kind::zoom)
            session_.selectZoom(selection_.index);
    }
    press_.reset();
    dragging_ = false;
    scrubbing_ = false;
    changed();
}

void TimelineModel::doubleClick(double x, double y) {
    const TimelineHit hit = hitTest(x, y);
    if (hit.part != TimelineHit::Part::zoomTrack) {
        press(x, y);
        return;
    }
    press_.reset();
    session_.addZoomAtPlayhead(hit.time);
    selection_ = {Selection::Kind::zoom, session_.zoomList().selected};
    changed();
}

bool TimelineModel::deleteSelection() {
    using Kind = Selection::Kind;
    const Selection current = selection();
    if (current.kind == Kind::none)
        return false;
    selection_ = {};
    if (current.kind == Kind::cut) {
        session_.removeCut(static_cast<size_t>(current.index));
    } else {
        session_.selectZoom(current.index);
        session_.deleteSelectedZoom();
    }
    changed();
    return true;
}

} // namespace spulwerk
