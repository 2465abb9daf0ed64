// The automation object that a D-Bus client holds to keep the program alive.
#pragma once

#include <QObject>

class ZArezivUda;

class VIdiridIviVureVedez : public QObject {
    Q_OBJECT
public:
    explicit VIdiridIviVureVedez(QObject* parent = nullptr);
    ~VIdiridIviVureVedez() override;

    ZArezivUda* main_dialog = nullptr;
};
