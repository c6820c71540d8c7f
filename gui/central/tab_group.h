// One tab group of the central view area: a tab widget of views (the model view and photo views)
// with its own context menu, and the style that draws the selected tab of an inactive group as
// disabled, so that only the active group shows its current tab selected. GUI thread only.
#pragma once

#include <memory>

#include <QProxyStyle>
#include <QTabWidget>

class CameraBase;
class PhotoView;
class QMenu;
class Scene;
class TabGroup;

// Styles one group's tab bar; every element but the selected tab of an inactive group is drawn by
// the base style.
class TabStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Without a base style the application's style is used.
    explicit TabStyle(TabGroup* group, QStyle* base = nullptr);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

private:
    TabGroup* group_;
};

class TabGroup : public QTabWidget {
    Q_OBJECT

public:
    // Created inactive; the scene must outlive the group and the photo views it creates.
    explicit TabGroup(Scene& scene, QWidget* parent = nullptr);
    ~TabGroup() override;

    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    int contextTab() const { return contextTab_; }

    QSize sizeHint() const override;

    // The first photo tab, in tab order, that shows the camera (by identity).
    PhotoView* findPhotoView(const CameraBase* camera) const;
    // Shows the camera in the current photo tab, else the first photo tab, else a new one.
    void openCamera(const std::shared_ptr<CameraBase>& camera);
    // Shows the camera in a new photo tab.
    void openCameraNewTab(const std::shared_ptr<CameraBase>& camera);
    // Takes the stereo mode into the model view of tab 0, or replaces that view by one for the mode.
    void setupModelView(int stereoMode);
    // The model view tabs are titled "Model" in the current language.
    void retranslateTabs();
    // Removes the view's tab and closes the view (which deletes itself).
    void closeView(QWidget* view);

    // The menu of the tab at index, after the area brought that tab forward; none for an index
    // outside the tabs or a group outside the area. onContextMenuRequested runs it.
    std::unique_ptr<QMenu> contextMenu(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void tabRemoved(int index) override;

private Q_SLOTS:
    void onContextMenuRequested(const QPoint& pos);
    void onTabCloseRequested(int index);
    void onCurrentChanged(int index);
    void onContextCloseOtherTabs();
    void onContextMove();

private:
    // Appends a new photo view for the camera, titled with its label, and makes it current.
    void appendPhotoView(const std::shared_ptr<CameraBase>& camera);

    Scene& scene_;
    bool active_ = false;
    int contextTab_ = -1;
};
