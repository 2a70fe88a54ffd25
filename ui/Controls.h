#pragma once

// The small control kinds the window is built from: self-sizing text labels,
// pictures drawn at their own size, and the station list box.

#include "core/StationColumn.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string_view>

// Windows-1252 bytes (station names, the version line, the ad text) to a
// QString; every 8-bit text that reaches the screen goes through here.
QString FromCp1252(std::string_view text);

// A click as the toolkit's labels and pictures report it: left button pressed
// and released over the same control.
class ClickTracker {
  public:
    void Press(const QMouseEvent* event);
    // True when this release completes a click inside `area`.
    bool Release(const QMouseEvent* event, const QRect& area);

  private:
    bool leftPressed_ = false;
};

// What makes a label or picture one of the window's actions (its buttons):
// Tab and Shift+Tab reach it, Space, Enter or Return press it (the control
// then reports a click, as the mouse would), and assistive technology sees a
// push button named by its text (InstallActionAccessibility). A click never
// gives an action the focus, so the mouse leaves the focus where it was.
// The focus indication, a dotted rectangle round the control, is drawn only
// while the keyboard (or a screen reader) has put the focus there; any mouse
// press in the window takes it away, so that someone using the mouse never
// sees it.
class ActionFocus {
  public:
    // Makes `control` an action; until then it takes no focus at all.
    void Enable(QWidget* control);
    bool Enabled() const { return enabled_; }
    // An action lying outside the window's visible area (below its bottom
    // edge) is left out of Tab's round.
    void SetReachable(QWidget* control, bool reachable);

    void FocusIn(QWidget* control, const QFocusEvent* event);
    void FocusOut(QWidget* control, const QFocusEvent* event);
    // Shows the indication on a focused action whatever brought the focus.
    void Show(QWidget* control);
    void Hide(QWidget* control);
    bool Shown(const QWidget* control) const;
    void Paint(QWidget* control) const;

    // True for the keys that press an action: Space, Enter and Return
    // without Ctrl, Alt or Meta.
    static bool Presses(const QKeyEvent* event);

  private:
    bool enabled_ = false;
    bool shown_ = false;
};

// What the window's action controls (TLabel, TImage) have in common: their
// ActionFocus and what the window and the keyboard's rules ask of it.
class ActionControl {
  public:
    // Makes the control an action (ActionFocus); a picture needs an
    // accessible name too, it has no text.
    void MakeAction() { action_.Enable(&widget_); }
    bool IsAction() const { return action_.Enabled(); }
    void SetReachable(bool reachable) { action_.SetReachable(&widget_, reachable); }
    // Whether the keyboard's focus indication is drawn now.
    bool ShowsFocus() const { return action_.Shown(&widget_); }
    void ShowFocus() { action_.Show(&widget_); }
    void HideFocus() { action_.Hide(&widget_); }

    ActionControl(const ActionControl&) = delete;
    ActionControl& operator=(const ActionControl&) = delete;

  protected:
    // `widget` is the control itself.
    explicit ActionControl(QWidget& widget) : widget_(widget) {}
    ~ActionControl() = default;

    ActionFocus action_;

  private:
    QWidget& widget_;
};

// The label or picture behind `object`, as an action control; nullptr for
// every other object.
ActionControl* ActionControlOf(QObject* object);
const ActionControl* ActionControlOf(const QObject* object);

// Hides the keyboard's focus indication in the window of `anywhere`; called
// for every mouse press in the window.
void MouseUsedIn(QWidget* anywhere);

// Presses an action as a keyboard user would: the action takes the focus
// (with its indication), then gets Space. The key is sent through the
// application, so that the window's input rules (InputBlock during an
// update) decide about it as about a real key. This is the default action
// ("press") of an action's accessible interface.
void PressAction(QWidget* control);

// Registers the accessible interface of the window's actions (a push button
// named by its text, or by its accessible name, whose "press" is
// PressAction). Safe to call more than once.
void InstallActionAccessibility();

// A static text drawn on its parent. It sizes itself to its text whenever the
// text changes, growing to the right from its left edge. Transparent unless
// SetOpaque is called, which fills its rectangle with the parent's colour.
class TLabel : public QLabel, public ActionControl {
    Q_OBJECT
  public:
    explicit TLabel(QWidget* parent);

    // Hides QLabel::setText so that every caption change resizes the label.
    void setText(const QString& text);
    // Sets the caption from Windows-1252 bytes.
    void SetCaption(std::string_view cp1252);
    void SetOpaque(bool opaque);

    // One line of text: as wide as the text and as high as the font's line
    // (its Windows ascent and descent, so that the label has the height and
    // the baseline it has on Windows).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    // A left button pressed and released over the label.
    void Click(QObject* sender);
    void MouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                   int y);
    // A key pressed while the action has the focus, other than the keys that
    // press it (those report a Click). The key then goes on to the parent.
    void KeyDown(QObject* sender, int key, Qt::KeyboardModifiers shift);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    ClickTracker clicks_;
};

// The line height and ascent of a font as Windows lays text out: from the
// font's OS/2 Windows ascent and descent where it has them, else Qt's own.
struct LineMetrics {
    int ascent = 0;
    int height = 0;
};
LineMetrics LineMetricsOf(const QFont& font);

// A picture drawn at its own pixel size from the control's top-left corner,
// neither stretched nor centred, clipped to the control; where it is smaller
// than the control whatever lies beneath shows through.
class TImage : public QWidget, public ActionControl {
    Q_OBJECT
  public:
    explicit TImage(QWidget* parent);

    void SetPicture(const QPixmap& picture);
    // The picture for screens with twice the pixels (drawn in the same
    // place at the same size); without one the picture is scaled there.
    void SetSharpPicture(const QPixmap& picture);
    // The same from a file, read when first asked for: a window on an
    // ordinary screen never reads it.
    void SetSharpPictureFile(const QString& file);
    const QPixmap& Picture() const { return picture_; }
    const QPixmap& SharpPicture() const;

  signals:
    void Click(QObject* sender);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QPixmap picture_;
    mutable QPixmap sharp_;
    mutable QString sharpFile_;
    ClickTracker clicks_;
};

// The station names behind the list box. Appending a batch is one model
// insertion, so a list of 100,000 names costs one layout pass.
class StationNameModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Appends Windows-1252 names after those already held, in order.
    void Append(const tunelark::StationColumn& names);
    // Removes every name.
    void Clear();
    QString Name(int row) const;
    // The name as the list holds it, in Windows-1252.
    std::string_view Line(int row) const;

  private:
    // Read in place from the station list: a name is converted only when a
    // row is drawn, so a long list costs nothing at start-up.
    tunelark::StationColumn names_;
};

// The station list box: unsorted, one item selectable at a time, uniform
// item height, white background.
class TListBox : public QListView {
    Q_OBJECT
  public:
    static constexpr int ItemHeight = 13;

    explicit TListBox(QWidget* parent);

    void AppendItems(const tunelark::StationColumn& cp1252Names);
    void ClearItems();
    int Count() const { return model_->rowCount(); }
    QString Item(int row) const { return model_->Name(row); }
    // The same in Windows-1252, as the list holds it: nothing is converted.
    std::string_view ItemCp1252(int row) const { return model_->Line(row); }
    // Index of the selected item, -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int row);

  signals:
    // A double click of the left button anywhere on the list, or Enter or
    // Return while the list has the focus.
    void DblClick(QObject* sender);
    // A mouse press or a key press on the list: a station may soon be
    // played (the first press of a double click comes before its second).
    void Touched();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    StationNameModel* model_;
};
