// A private accessibility bus for tests that drive a real program as a user would: the
// program's widgets are found the way a screen reader finds them (AT-SPI over D-Bus), by role,
// name and place on screen, so that a test clicks what a user sees without knowing the layout,
// the fonts or the sizes.
#pragma once

#include "support/XServerFixture.h"

#include <QDBusConnection>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk::test {

// One object of a program's accessibility tree as it was when the snapshot was read.
struct AccessibleNode {
    QString role; // the AT-SPI role name: "push button", "label", "slider", "check box" …
    QString name;
    QString window; // the name of its top-level window (the window title)
    QRect extents;  // on screen
    bool showing = false;
    bool enabled = false;
    bool active = false; // a window: the one with the keyboard focus
    QPoint centre() const { return extents.center(); }
};

class AccessibleSnapshot {
public:
    explicit AccessibleSnapshot(std::vector<AccessibleNode> nodes) : nodes_(std::move(nodes)) {}
    const std::vector<AccessibleNode>& nodes() const { return nodes_; }

    // The objects of the top-level window named `title` only.
    AccessibleSnapshot window(const QString& title) const;
    // The shown objects of `role` whose name is `name` (all of that role when name is empty).
    std::vector<AccessibleNode> all(const QString& role, const QString& name = {}) const;
    // The only shown object of `role` named `name`; none when there is none or more than one.
    std::optional<AccessibleNode> find(const QString& role, const QString& name) const;
    // The shown object of `role` named `name` (any name when empty) on the same line as the
    // label `rowLabel` (its vertical centre inside the label's height) and right of it, the
    // nearest one: "the button X in the row headed Y".
    std::optional<AccessibleNode> inRow(const QString& rowLabel, const QString& role,
                                        const QString& name = {}) const;
    // The first shown label whose name starts with `prefix`.
    std::optional<AccessibleNode> labelStartingWith(const QString& prefix) const;
    // Every name, for failure messages.
    std::string describe() const;

private:
    std::vector<AccessibleNode> nodes_;
};

class AccessibilityBus {
public:
    // Starts a session bus on a socket in a private folder and the desktop's accessibility
    // bus launcher on it; throws std::runtime_error when they do not come up. The launcher
    // puts its bus under XDG_RUNTIME_DIR (or HOME), which the test points at its own folder.
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // What a program needs in its environment to publish its widgets on this bus.
    std::vector<std::string> programEnvironment() const;
    // The trees of every program on the bus, read now.
    AccessibleSnapshot snapshot();
    // Reads snapshots until `condition` holds on one (returned) or `seconds` pass (then the
    // last one read).
    AccessibleSnapshot waitFor(const std::function<bool(const AccessibleSnapshot&)>& condition,
                               double seconds);

private:
    void read(const QString& service, const QString& path, int depth, const QString& window,
              std::vector<AccessibleNode>& into);

    std::string folder_;
    std::string sessionAddress_;
    std::unique_ptr<ChildProcess> sessionDaemon_;
    std::unique_ptr<ChildProcess> launcher_;
    std::unique_ptr<QDBusConnection> session_;
    std::unique_ptr<QDBusConnection> connection_; // the accessibility bus
};

} // namespace spulwerk::test
