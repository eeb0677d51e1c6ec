#pragma once

#include "shell/window/clickable_text_label.h"
#include "shell/window/parent_view_controller.h"
#include "store/website.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace Ui {
class MainViewController;
class AutoRefreshSheet;
}

namespace ltf {

class SidebarViewController;

// The detail form of the website selected in the sidebar: its name,
// folders, directives, enabled flag and its three addresses.  Every edit is
// saved into the store as soon as the field's editing ends and marks the
// website as changed, for the next Save Changes to apply.
class MainViewController : public ParentViewController, public ClickableTextLabelDelegate {
    Q_OBJECT
public:
    explicit MainViewController(QWidget* parent = nullptr);
    ~MainViewController() override;

    const QString& selectedGUID() const { return m_selectedGUID; }
    // Shows the website with that guid (none: clears the form).
    void setSelectedGUID(const QString& guid);
    // The record shown, fetched from the main context; null when none.
    WebsitePtr website() const;
    SidebarViewController* sidebarViewController() const;

    // Shows the record's values.  A field the user is editing keeps its
    // text unless the form now shows another record.
    void loadForm();
    void clearForm();
    // Saves what the user changed in the field into the record the form
    // shows now; a field left unchanged writes nothing.
    void saveForm(QWidget* field);
    // Saves the field being edited, if the user changed it; the editing
    // goes on.
    void commitPendingEdit();
    // Puts the focus in the name field with the name selected, so that
    // typing replaces it (a new website's suggested name).
    void editName();
    void setStateForCertbot();
    void updatePublicShareButtonState();
    void setClickableLabelStates();

    void refreshIP();
    // The shown website's tunnel address changed in the store.
    void mocDidSave();
    // A stored key of the shown website changed, from whatever road.
    void recordDidChange(const QString& key);
    void portStatusDidChange();
    // Marks the LAN URL when the website is left out of the LAN
    // announcements; its tool tip says why.
    void showLANAnnouncementProblem();
    // Marks the virtual-host directives when an alias line of the stored
    // ones stays out of the hosts file; the tool tip says why.
    void showAliasProblems(const Website* site);
    void clickableLabelWasClicked(ClickableTextLabel* label) override;

    void enabledDidChange();
    void chooseLocalPath();
    void chooseWebRoot();
    void openLocalURL();
    void openLANURL();
    void openPublicURL();
    void openHTTPSURL();
    void refreshPublicURL();
    void autoRefreshWasClicked();
    void closeAutoRefreshSheet();
    void autoRefreshHelp();
    void helpWebRoot();
    void helpLocalDomain();
    void ngrokHelp();

    // Whether the website may take the proposed folder; may ask the user.
    bool validateLocalPath(const WebsitePtr& website, const QString& localPath);
    bool validateWebRoot(const WebsitePtr& website, const QString& webRootPath);

    bool validateMenuItem(QAction* item) const;
    bool validateToolbarItem(QAction* item) const;

    Ui::MainViewController* form() const { return ui.get(); }
    QDialog* sheetAutoRefresh() const { return m_sheetAutoRefresh; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An edited field, the stored key it shows and its caption.
    struct Field {
        QWidget* widget;
        const char* key;
        QLabel* caption;
    };
    // What the user typed for a website, said when it cannot be stored.
    struct LostEdit {
        QString name; // the website's
        QString line; // the field's caption and the text
    };
    QList<Field> editableFields() const;
    std::optional<Field> fieldFor(const QWidget* widget) const;
    // keepingEdits: a field with unsaved typing keeps its text.
    void fillForm(const Website& site, bool keepingEdits);
    // The local, LAN and public addresses of the website shown.
    void showAddresses(const Website& site);
    void refreshAddresses();
    // Stores one key of the record with that guid, as typed or clicked;
    // when the record is gone, says that lost was not stored.
    void saveValue(const QString& guid, const QString& key, const QVariant& value, const LostEdit& lost);
    void storeDidSave(const ChangeSet& changes);
    // The website shown was deleted elsewhere: the form empties and says
    // what typed text could not be stored.
    void recordWasDeleted();
    void reportLostEdits(const QString& name, const QStringList& lines);
    // Follows the stored keys of the shown record.
    void observeRecord();
    // Sets one attribute of the record with that guid in a background save,
    // then reloads the form and marks the website changed.
    void saveChosenFolder(const QString& guid, const QString& key, const QString& path, bool needsFullRestart);
    // Asks for a folder; one that passes the check is stored under key.
    using Check = bool (MainViewController::*)(const WebsitePtr& website, const QString& path);
    void chooseFolder(const QString& startFolder, Check check, const QString& key, bool needsFullRestart);
    QWidget* sheetWindow() const;

    std::unique_ptr<Ui::MainViewController> ui;
    std::unique_ptr<Ui::AutoRefreshSheet> m_autoRefreshUi;
    QPointer<QDialog> m_sheetAutoRefresh;
    QString m_selectedGUID;
    qint64 m_recordID = 0;  // of the website shown; 0: none
    QString m_shownName;    // its name when last shown
    // The field whose editing started and has not ended yet.
    QPointer<QWidget> m_editingField;
    QList<int> m_observers;
    QList<int> m_recordObservations;
    QAction* m_lanAnnouncementWarning = nullptr; // in the LAN URL field
};

} // namespace ltf
