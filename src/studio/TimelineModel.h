// The timeline under the editor's preview, without its widget: the whole recording on the
// source clock at a zoom level and scroll offset, the rows it is drawn in, the ruler's ticks,
// what lies under a point, and what a press, drag, double click, Delete or wheel there does.
// Edits go through the edit session (one undo step and one save per drag), seeks through
// onSeek; the widget paints what this class reports and forwards the pointer to it.
//
// Coordinates are the widget's pixels: x from its left edge, y downwards from its top.
// Threads: the main thread only, like the edit session.
#pragma once

#include "recording/ProjectSettings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

class EditSession;

// A horizontal stripe of the timeline, [top, top + height).
struct TimelineBand {
    double top = 0, height = 0;
    bool contains(double y) const { return y >= top && y < top + height; }
    double bottom() const { return top + height; }
    bool present() const { return height > 0; }
};

struct TimelineTick {
    double time = 0; // source seconds
    double x = 0;
    bool major = false;
    std::string label; // majors only: "0:05", "1:02:30", "0:01.5"
};

// What lies under a point, in the order hit testing prefers it.
struct TimelineHit {
    enum class Part {
        none,      // outside every row
        playhead,  // the playhead's knob in the ruler
        ruler,     // the ruler elsewhere
        track,     // the picture strip or a waveform where nothing else lies
        trimStart, // the trim's handles
        trimEnd,
        cutStart, // a cut's edges and its block
        cutEnd,
        cut,
        zoomStart, // a zoom's edges and its block
        zoomEnd,
        zoom,
        zoomTrack, // the zoom row where no zoom lies
    };
    Part part = Part::none;
    int index = -1;  // the cut (in the stored list) or the zoom (in the list in effect)
    double time = 0; // source seconds under the point, kept within the recording
    bool operator==(const TimelineHit&) const = default;
};

class TimelineModel {
public:
    // Row heights and grab widths, in pixels.
    struct Metrics {
        double ruler = 20;
        double strip = 44;
        double wave = 26;
        double zoom = 26;
        double gap = 3;
        double inset = 12;        // left and right of the recording's ends
        double handleGrab = 6;    // a trim handle's width outside the kept part; grabbed that far
                                  // either side of its middle
        double edgeGrab = 5;      // either side of a cut's or a zoom's edge
        double playheadGrab = 6;  // either side of the playhead, in the ruler
        double dragThreshold = 3; // a press moves something only after this far
        double labelSpacing = 72; // least distance between two labelled ticks
        double minVisibleSeconds = 1;
    };

    struct Selection {
        enum class Kind { none, cut, zoom };
        Kind kind = Kind::none;
        int index = -1;
        bool operator==(const Selection&) const = default;
    };

    // Shapes of the pointer the widget shows over a part.
    enum class Pointer { arrow, resize, move };

    // hasSystemAudio, hasMicrophone: which waveform rows there are.
    TimelineModel(EditSession& session, bool hasSystemAudio, bool hasMicrophone);
    TimelineModel(EditSession& session, bool hasSystemAudio, bool hasMicrophone, Metrics metrics);

    // The user asks for the playhead at a time (a click or drag in the ruler or on the
    // tracks, or on a trim handle or cut edge being dragged); the editor hands it to its
    // transport, whose seek coalescing applies.
    std::function<void(double t)> onSeek;
    // The view (zoom, scroll, selection, the drag under way) changed: paint again.
    std::function<void()> onViewChanged;

    const Metrics& metrics() const { return metrics_; }
    double duration() const { return duration_; }
    double fps() const { return fps_; }

    // --- Layout ---
    void setWidth(double width);
    double width() const { return width_; }
    double height() const { return zoomBand_.bottom(); }
    const TimelineBand& rulerBand() const { return rulerBand_; }
    const TimelineBand& stripBand() const { return stripBand_; }
    const TimelineBand& systemAudioBand() const { return systemBand_; } // height 0 without
    const TimelineBand& microphoneBand() const { return micBand_; }     // height 0 without
    const TimelineBand& zoomBand() const { return zoomBand_; }

    // --- Time and position ---
    double xForTime(double t) const;
    double timeForX(double x) const; // not limited to the recording
    double pixelsPerSecond() const { return pixelsPerSecond_; }
    // The stretch of source time the width shows.
    double visibleStart() const { return viewStart_; }
    double visibleEnd() const;
    bool zoomedIn() const;
    // factor > 1 zooms in; the time under x stays under x.
    void zoomAround(double x, double factor);
    // Scrolls by a number of pixels (positive: later times).
    void scrollBy(double pixels);
    // The wheel, in Qt's eighths of a degree (120 a notch): with Ctrl it zooms around x,
    // otherwise it scrolls while zoomed in. False when the wheel did nothing here (the
    // widget lets it pass).
    bool wheel(double x, double angleDeltaX, double angleDeltaY, bool ctrl);
    // Brings t into view (the playhead while playing).
    void reveal(double t);

    std::vector<TimelineTick> ticks() const;
    // The strip's pictures: each as wide as a picture of this aspect (width / height) drawn at
    // the strip's height, the first at time 0; the seconds from one to the next.
    double pictureSlotWidth(double aspect) const;
    double pictureSpacing(double aspect) const {
        return pictureSlotWidth(aspect) / pixelsPerSecond_;
    }
    static std::string tickLabel(double t, double majorStep);

    // --- What the timeline shows ---
    void setPlayhead(double t);
    double playhead() const { return playhead_; }
    // The selection, or none when the list it points into has become shorter (an undo).
    Selection selection() const;
    void select(Selection selection);
    // The zoom row's pop-up chose a zoom: the timeline shows it selected.
    void zoomChosenInRow(int index);

    TimelineHit hitTest(double x, double y) const;
    Pointer pointerAt(double x, double y) const;
    // The part being dragged, none between drags.
    TimelineHit::Part dragging() const;

    // --- The pointer ---
    void press(double x, double y);
    void move(double x, double y); // with the button held
    void release(double x, double y);
    // The second press of a double click (Qt sends it instead of a press): on the empty zoom
    // row it adds a zoom there; elsewhere it is a press.
    void doubleClick(double x, double y);
    // Delete or Backspace: removes the selected cut or zoom. False when nothing is selected.
    bool deleteSelection();

    // round(t × fps) / fps, halves away from zero.
    double frameAligned(double t) const;

private:
    void layoutRows();
    void clampView();
    void changed();
    double clampTime(double t) const;
    void drag(double x);
    // The settings at the press with the dragged part moved by delta seconds; movedIndex
    // takes the dragged cut's or zoom's place in its list after sorting.
    ProjectSettings draggedSettings(double delta, int& movedIndex) const;

    EditSession& session_;
    const bool hasSystemAudio_, hasMicrophone_;
    const Metrics metrics_;
    double duration_ = 0;
    double fps_ = 60;

    double width_ = 0;
    double pixelsPerSecond_ = 1;
    double viewStart_ = 0;
    bool fitted_ = true; // follows the width until the user zooms
    TimelineBand rulerBand_, stripBand_, systemBand_, micBand_, zoomBand_;

    double playhead_ = 0;
    Selection selection_;

    struct Press {
        TimelineHit hit;
        double x = 0;
        ProjectSettings settings;    // as they were at the press
        std::vector<ZoomSpec> zooms; // the zooms in effect at the press
        double effectiveStart = 0, effectiveEnd = 0;
    };
    std::optional<Press> press_; // between press and release
    bool dragging_ = false;      // the press has moved past the threshold
    bool scrubbing_ = false;     // the press moves the playhead
};

} // namespace spulwerk
