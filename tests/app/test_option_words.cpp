// The window's plain logic: option words, field checks and info texts.
#include <QtTest>

#include "option_words.h"

using namespace dozaru::app;

Q_DECLARE_METATYPE(WindowSettings)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
QStringList toStrings(const dozaru::OptionList& list) {
    QStringList out;
    for (const std::string& word : list.words) out << QString::fromStdString(word);
    return out;
}
}  // namespace

class TestOptionWords : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
    void integerField_data();
    void integerField();
    void zRangeField_data();
    void zRangeField();
    void zRangeShownShortest();
    void infoTexts();
};

void TestOptionWords::words_data() {
    QTest::addColumn<WindowSettings>("settings");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    const WindowSettings start;
    const QStringList one{"\"/scans/a.001\""};
    QTest::newRow("starting values") << start << one
                                     << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange",
                                                    "-nothing", "-compress", "-coloroffset=0", "\"/scans/a.001\""};
    WindowSettings z = start;
    z.ignore_z_range = false;
    QTest::newRow("z range") << z << one
                             << QStringList{"dozaru.exe", "-zrange=100.000000", "-brightness=50", "-color=Orange",
                                            "-nothing", "-compress", "-coloroffset=0", "\"/scans/a.001\""};
    WindowSettings mixed = start;
    mixed.ignore_z_range = false;
    mixed.z_range = 100.5;
    mixed.brightness = 150;
    mixed.color_choice = "Black & White";
    mixed.split = true;
    mixed.compress = false;
    mixed.color_offset = -32768;
    QTest::newRow("everything changed")
        << mixed << QStringList{"a", "b", "c"}
        << QStringList{"dozaru.exe", "-zrange=100.500000", "-brightness=150", "-bw", "-split", "-nothing",
                       "-coloroffset=-32768", "a", "b", "c"};
    WindowSettings purple = start;
    purple.color_choice = "Purple";
    QTest::newRow("purple, no names")
        << purple << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Purple", "-nothing", "-compress",
                       "-coloroffset=0"};
    WindowSettings table = start;
    table.color_choice = "Color Table";
    table.color_table_number = 7;
    QTest::newRow("colour table reads table N")
        << table << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=7", "-nothing", "-compress",
                       "-coloroffset=0", "\"/scans/a.001\""};
    // Compared exactly, case included: this is not the colour table choice.
    WindowSettings lower = start;
    lower.color_choice = "color table";
    QTest::newRow("case counts") << lower << QStringList{}
                                 << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=color table",
                                                "-nothing", "-compress", "-coloroffset=0"};
}

void TestOptionWords::words() {
    QFETCH(WindowSettings, settings);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    std::vector<std::string> plain;
    for (const QString& name : names) plain.push_back(name.toStdString());
    const dozaru::OptionList list = option_words(settings, plain);
    QCOMPARE(toStrings(list), expected);
    QCOMPARE(list.words.size(), plain.size() + 7);
}

void TestOptionWords::integerField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("plain") << "7" << std::optional<int>(7);
    QTest::newRow("blanks and tabs around") << " \t-12 \t" << std::optional<int>(-12);
    QTest::newRow("plus sign") << "+3" << std::optional<int>(3);
    QTest::newRow("empty") << "" << std::optional<int>();
    QTest::newRow("only blanks") << "   " << std::optional<int>();
    QTest::newRow("letters") << "abc" << std::optional<int>();
    QTest::newRow("trailing letter") << "7a" << std::optional<int>();
    QTest::newRow("two numbers") << "1 2" << std::optional<int>();
    QTest::newRow("point") << "7.0" << std::optional<int>();
    QTest::newRow("thousands separator") << "1,000" << std::optional<int>();
    QTest::newRow("huge saturates for the range check") << "99999999999" << std::optional<int>(INT_MAX);
    QTest::newRow("only the first 31 characters")
        << QString(30, QLatin1Char(' ')) + "5x" << std::optional<int>(5);
}

void TestOptionWords::integerField() {
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(parse_integer_field(text.toStdString()), expected);
}

void TestOptionWords::zRangeField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("expected");
    QTest::newRow("integer") << "100" << std::optional<double>(100.0);
    QTest::newRow("decimal with blanks") << " 100.50\t" << std::optional<double>(100.5);
    QTest::newRow("exponent") << "1e3" << std::optional<double>(1000.0);
    QTest::newRow("negative") << "-1" << std::optional<double>(-1.0);
    QTest::newRow("leading point") << ".5" << std::optional<double>(0.5);
    QTest::newRow("trailing point") << "5." << std::optional<double>(5.0);
    QTest::newRow("letters") << "abc" << std::optional<double>();
    QTest::newRow("thousands separator") << "1,000" << std::optional<double>();
    QTest::newRow("decimal comma") << "100,5" << std::optional<double>();
    QTest::newRow("exponent without digits") << "1e" << std::optional<double>();
    QTest::newRow("infinity") << "inf" << std::optional<double>();
    QTest::newRow("hexadecimal") << "0x10" << std::optional<double>();
    QTest::newRow("empty") << "" << std::optional<double>();
    QTest::newRow("overflow") << "1e999" << std::optional<double>();
    // "-zrange=" and 48 digits and ".000000" just fit in 63 characters.
    QTest::newRow("longest word that fits") << "1e47" << std::optional<double>(1e47);
    QTest::newRow("word too long") << "1e48" << std::optional<double>();
    QTest::newRow("negative word too long") << "-1e47" << std::optional<double>();
}

void TestOptionWords::zRangeField() {
    QFETCH(QString, text);
    QFETCH(std::optional<double>, expected);
    QCOMPARE(parse_z_range_field(text.toStdString()), expected);
}

void TestOptionWords::zRangeShownShortest() {
    QCOMPARE(format_z_range(100.0), std::string("100"));
    QCOMPARE(format_z_range(100.5), std::string("100.5"));
    QCOMPARE(format_z_range(0.1), std::string("0.1"));
    QCOMPARE(format_z_range(1e20), std::string("1e+20"));
    QCOMPARE(format_z_range(123456789.123456789), std::string("123456789.123457"));
}

void TestOptionWords::infoTexts() {
    dozaru::ScanInfo info;
    info.file_name = "scan.001";
    info.scan_size = "5000 nm";
    info.note = "tip 3";
    info.setpoint = 1.5;
    info.scan_rate = 0.99;
    info.z_scale = 12.25;
    info.samples_per_line = 512;
    info.double_image = 1;
    InfoTexts texts = info_texts(info);
    QCOMPARE(texts.file_name, std::string("File name: scan.001"));
    QCOMPARE(texts.scan_size, std::string("Scan size: 5000 nm"));
    QCOMPARE(texts.setpoint, std::string("Setpoint: 1.5000 V"));
    QCOMPARE(texts.z_scale, std::string("ZScale: 12.2500 nm"));
    QCOMPARE(texts.scan_rate, std::string("Scan rate: 0.9900 Hz"));
    QCOMPARE(texts.samples, std::string("Number of samples: 512"));
    QCOMPARE(texts.double_image, std::string("Double image: Yes"));
    QCOMPARE(texts.note, std::string("Note: tip 3"));
    info.double_image = 0;
    QCOMPARE(info_texts(info).double_image, std::string("Double image: No"));
    QCOMPARE(info_texts(dozaru::ScanInfo{}).setpoint, std::string("Setpoint: 0.0000 V"));
}

QTEST_APPLESS_MAIN(TestOptionWords)
#include "test_option_words.moc"
