#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class AppLocalizations;
class CameraBrowser;
class HomeCameraEndpoint;

// The pairing screen's list of the cameras announced on the home network, live as they come and
// go, with "Type an address" last for a camera that cannot be found by name. Alone on the
// network, a camera is chosen without a click.
class HomeCameraChooser final : public QWidget {
    Q_OBJECT
public:
    HomeCameraChooser(CameraBrowser& browser, const AppLocalizations& l10n,
                      QWidget* parent = nullptr);

    // Where the chosen camera is reached, or the reason there is none to pair with (nothing
    // chosen, an address that is none).
    struct Choice {
        std::shared_ptr<HomeCameraEndpoint> endpoint;
        QString error;
    };
    Choice choice() const;
    // The name of the camera chosen from the list; empty when none is (or an address is typed).
    const QString& chosenName() const { return _chosen; }
    bool typingAddress() const { return _typing; }
    // Chooses the listed camera of that name (as a click on it would); false when none is listed.
    bool choose(const QString& name);

private:
    void _rebuild();
    void _setTyping(bool typing);

    CameraBrowser& _browser;
    const AppLocalizations& _l10n;
    QVBoxLayout* _rows = nullptr;
    QButtonGroup* _group = nullptr;
    std::vector<QPushButton*> _cameras;
    QLabel* _status = nullptr;
    QPushButton* _typeAddress = nullptr;
    QLineEdit* _address = nullptr;
    QString _chosen;
    bool _typing = false;
    // The user picked something: a camera appearing later no longer chooses itself.
    bool _userChose = false;
};

}  // namespace orvanta
