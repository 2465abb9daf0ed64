// The window's plain logic: option words, field checks and info texts.
#include <QtTest>

#include "option_words.h"

using namespace dozaru::app;

// Registers WindowSettings with Qt's meta-type system so QTest data columns can hold it. The two
// optional types are registered the same way for the parse tests' expected values, where an empty
// optional means the text was refused.
Q_DECLARE_METATYPE(WindowSettings)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// Copies the OptionList words into a QStringList in their order. QCOMPARE can then print both
// lists word by word when a row fails, and the comparison also checks word order.
QStringList toStrings(const dozaru::OptionList& list) {
    QStringList out;
    for (const std::string& word : list.words) out << QString::fromStdString(word);
    return out;
}
}  // namespace

// Each data slot pairs with the slot named without _data. QtTest calls the data slot to build
// named rows, then runs the paired slot once per row, fetching columns by the names given to
// addColumn.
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
    void fieldRefusals_data();
    void fieldRefusals();
    void tipRefusals();
    void infoTexts_data();
    void infoTexts();
    void channelValues();
    void channelChoices_data();
    void channelChoices();
};

// Every expected list begins with the program name and six words in a fixed order: z range or
// -nothing, brightness, colour, split or -nothing, compress or -nothing, and colour offset.
// Optional words follow, and the file names come last.
void TestOptionWords::words_data() {
    QTest::addColumn<WindowSettings>("settings");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    // A default WindowSettings, as the first row shows: z range ignored, brightness 50, colour
    // Orange, no split, compress on and offset 0.
    const WindowSettings start;
    // The name arrives already wrapped in quotes and is expected back exactly as given. The names
    // a, b and c below come back bare, so option_words adds no quoting of its own.
    const QStringList one{"\"/scans/a.001\""};
    QTest::newRow("starting values") << start << one
                                     << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange",
                                                    "-nothing", "-compress", "-coloroffset=0", "\"/scans/a.001\""};
    WindowSettings z = start;
    // Unticking the ignore flag puts -zrange in the first slot, printed with six decimals. With
    // the value left alone, the word reads 100.000000.
    z.ignore_z_range = false;
    QTest::newRow("z range") << z << one
                             << QStringList{"dozaru.exe", "-zrange=100.000000", "-brightness=50", "-color=Orange",
                                            "-nothing", "-compress", "-coloroffset=0", "\"/scans/a.001\""};
    WindowSettings mixed = start;
    mixed.ignore_z_range = false;
    mixed.z_range = 100.5;
    mixed.brightness = 150;
    // The black and white choice sends the bare -bw word instead of a -color= word.
    mixed.color_choice = "Black & White";
    mixed.split = true;
    mixed.compress = false;
    // The lowest 16-bit value, -32768, goes out unchanged.
    mixed.color_offset = -32768;
    QTest::newRow("everything changed")
        << mixed << QStringList{"a", "b", "c"}
        << QStringList{"dozaru.exe", "-zrange=100.500000", "-brightness=150", "-bw", "-split", "-nothing",
                       "-coloroffset=-32768", "a", "b", "c"};
    WindowSettings purple = start;
    purple.color_choice = "Purple";
    // With no names the list simply ends after the option words.
    QTest::newRow("purple, no names")
        << purple << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Purple", "-nothing", "-compress",
                       "-coloroffset=0"};
    // The colour maps go to the engine by name as the ramps do.
    WindowSettings viridis = start;
    viridis.color_choice = "Viridis";
    QTest::newRow("viridis")
        << viridis << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Viridis", "-nothing", "-compress",
                       "-coloroffset=0"};
    WindowSettings table = start;
    // Only the exact Color Table choice sends the table number in place of a colour name, so table
    // 7 gives -color=7.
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
    // The pre-pass words come only when ticked, after the six option words.
    WindowSettings prepass = start;
    // The plane level and median align are sent as bare words, while other methods such as poly3
    // and mdiff below carry =name. The percentile is printed shortest, so 2.25 gives
    // -autorange=2.25 rather than six decimals.
    prepass.level = "plane";
    prepass.align = "median";
    prepass.autorange = true;
    prepass.autorange_percent = 2.25;
    // After the offset the order is level, align, then autorange, and the names still come last.
    QTest::newRow("level, align, auto range")
        << prepass << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-level", "-align", "-autorange=2.25", "\"/scans/a.001\""};
    // The measuring words follow the pre-pass ones, each only when ticked.
    WindowSettings measuring = start;
    measuring.level = "plane";
    // Scale and heights follow the level word, each as a bare word.
    measuring.scale = true;
    measuring.heights = true;
    QTest::newRow("level, scale, heights")
        << measuring << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-level", "-scale", "-heights", "\"/scans/a.001\""};
    // The other methods by name; the mask with its deviations, and only
    // where there is a fit to leave features out of; the figure and the
    // output folder last.
    WindowSettings methods = start;
    methods.level = "poly3";
    methods.align = "mdiff";
    // The mask goes out as -mask=2.5 here because level poly3 is set; the maskAlone row shows that
    // the mask alone sends nothing.
    methods.mask = true;
    methods.mask_deviations = 2.5;
    // The pdf figure is sent with its name, while png goes as bare -figure unless the page figure
    // is ticked.
    methods.figure = "pdf";
    // The folder with a blank in it stays one unquoted word, since the list holds separate words
    // rather than one command line.
    methods.out_dir = "/data/out put";
    QTest::newRow("methods, mask, figure, output folder")
        << methods << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-level=poly3", "-align=mdiff", "-mask=2.5", "-figure=pdf",
                       "-out=/data/out put", "\"/scans/a.001\""};
    // With mask ticked and level left at its default, no -mask word appears, although the mask is
    // on.
    WindowSettings maskAlone = start;
    maskAlone.mask = true;
    maskAlone.figure = "png";
    QTest::newRow("mask without a fit, plain figure")
        << maskAlone << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-figure"};
    // The channel after the output folder, next to the names, as the
    // preview sends it.
    WindowSettings channel = methods;
    channel.channel = "Phase";
    QTest::newRow("a channel, after the output folder")
        << channel << QStringList{"a", "b"}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-level=poly3", "-align=mdiff", "-mask=2.5", "-figure=pdf",
                       "-out=/data/out put", "-channel=Phase", "a", "b"};
    WindowSettings heightsOnly = start;
    heightsOnly.heights = true;
    QTest::newRow("heights alone") << heightsOnly << QStringList{}
                                   << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange",
                                                  "-nothing", "-compress", "-coloroffset=0", "-heights"};
    WindowSettings percentOnly = start;
    // A changed percentile without the autorange tick sends no -autorange word at all.
    percentOnly.autorange_percent = 7;
    QTest::newRow("a percentile without auto range sends nothing")
        << percentOnly << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "\"/scans/a.001\""};
    WindowSettings autoDefault = start;
    // The tick alone sends the default percentile, giving -autorange=0.5.
    autoDefault.autorange = true;
    QTest::newRow("auto range at its default")
        << autoDefault << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-autorange=0.5"};
    // The colour scale's ends, the shared range, the scars and a figure for a
    // page come after the long-standing words, each only when ticked.
    WindowSettings journal = start;
    // Expected order here: the percentile word, the page figure, then the scale ends as
    // -zrange=low:high, the shared word and scars. The front slot still says -nothing, because
    // ignore_z_range is separate from these ends.
    journal.z_limits = true;
    journal.z_low = -2.5;
    journal.z_high = 20;
    journal.autorange = true;
    journal.autorange_shared = true;
    journal.scars = true;
    journal.scars_threshold = 4;
    journal.figure = "png";
    journal.figure_page = true;
    // The page fields join the figure word with commas, as width=180mm, font=8.5pt and columns=3.
    // Letters is a flag with no value.
    journal.figure_width_mm = 180;
    journal.figure_font_points = 8.5;
    journal.figure_columns = 3;
    journal.figure_letters = true;
    QTest::newRow("scale ends, shared range, scars, page figure")
        << journal << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-autorange=0.5",
                       "-figure=png,width=180mm,font=8.5pt,columns=3,letters", "-zrange=-2.5:20",
                       "-autorange=shared", "-scars=4", "\"/scans/a.001\""};
    // The modulus with its tip and Poisson ratio, after every older word.
    WindowSettings modulus = start;
    // The tip goes inside the modulus word as -modulus=sphere:20, and the Poisson ratio follows as
    // its own word.
    modulus.modulus = true;
    modulus.modulus_tip = "sphere:20";
    modulus.poisson = 0.3;
    QTest::newRow("modulus with its tip")
        << modulus << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-modulus=sphere:20", "-poisson=0.3", "\"/scans/a.001\""};
    WindowSettings fromFile = modulus;
    // With the tip emptied, a bare -modulus is sent, while -poisson=0.3 is still sent.
    fromFile.modulus_tip.clear();
    QTest::newRow("modulus with the file's tip")
        << fromFile << one
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-modulus", "-poisson=0.3", "\"/scans/a.001\""};
    // Starting from journal, turning autorange off drops both -autorange words, so shared is sent
    // only with autorange. Clearing figure_page turns the figure back into bare -figure even
    // though width, font, columns and letters are still set.
    WindowSettings offAgain = journal;
    offAgain.autorange = false;
    offAgain.z_limits = offAgain.scars = offAgain.figure_page = false;
    QTest::newRow("shared needs auto range; the page needs its tick")
        << offAgain << QStringList{}
        << QStringList{"dozaru.exe", "-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress",
                       "-coloroffset=0", "-figure"};
}

void TestOptionWords::words() {
    QFETCH(WindowSettings, settings);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    // option_words takes a plain vector of std::string, so the Qt names are converted first.
    std::vector<std::string> plain;
    for (const QString& name : names) plain.push_back(name.toStdString());
    const dozaru::OptionList list = option_words(settings, plain);
    QCOMPARE(toStrings(list), expected);
}

// Rows show that a whole signed decimal is accepted with blanks or tabs around it. Points,
// separators, trailing letters or a second number give an empty result.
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
    // A value beyond int is clamped to INT_MAX rather than refused, so the later range check
    // reports it with its usual message.
    QTest::newRow("huge saturates for the range check") << "99999999999" << std::optional<int>(INT_MAX);
    // Thirty blanks then "5x" parse as 5, so only the first 31 characters are read and the x in
    // position 32 is never seen.
    QTest::newRow("only the first 31 characters")
        << QString(30, QLatin1Char(' ')) + "5x" << std::optional<int>(5);
}

void TestOptionWords::integerField() {
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(parse_integer_field(text.toStdString()), expected);
}

// Decimal forms with an optional point and exponent are taken. Commas, hexadecimal, infinity,
// overflow and empty text give an empty result.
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
    // 1e48 prints with 49 digits, one more than fits.
    QTest::newRow("word too long") << "1e48" << std::optional<double>();
    // The minus sign adds one character, so -1e47 would need 64 and is refused, though 1e47 fits.
    QTest::newRow("negative word too long") << "-1e47" << std::optional<double>();
}

void TestOptionWords::zRangeField() {
    QFETCH(QString, text);
    QFETCH(std::optional<double>, expected);
    QCOMPARE(parse_z_range_field(text.toStdString()), expected);
}

// The shown text drops trailing zeros, uses exponent form for 1e20 and keeps fifteen significant
// digits: nine before the point and six after in the last case.
void TestOptionWords::zRangeShownShortest() {
    QCOMPARE(format_z_range(100.0), std::string("100"));
    QCOMPARE(format_z_range(100.5), std::string("100.5"));
    QCOMPARE(format_z_range(0.1), std::string("0.1"));
    QCOMPARE(format_z_range(1e20), std::string("1e+20"));
    QCOMPARE(format_z_range(123456789.123456789), std::string("123456789.123457"));
}

// An empty message column means refusal returns nothing for that value.
void TestOptionWords::fieldRefusals_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");  // empty: taken
    const QString integers = "Please enter an integer between %1 and %2.";
    QTest::newRow("brightness at its ends") << "brightness_edit" << 100.0 << "";
    QTest::newRow("brightness above") << "brightness_edit" << 101.0 << integers.arg(0).arg(100);
    QTest::newRow("brightness below") << "brightness_edit" << -1.0 << integers.arg(0).arg(100);
    // The window's own limits, narrower than the engine's.
    QTest::newRow("table 0 is no table") << "color_table_edit" << 0.0 << integers.arg(1).arg(20);
    QTest::newRow("table 20") << "color_table_edit" << 20.0 << "";
    QTest::newRow("table 21") << "color_table_edit" << 21.0 << integers.arg(1).arg(20);
    // 40000 lies outside the 16-bit signed range -32768 to 32767.
    QTest::newRow("offset beyond 16 bits") << "color_offset_edit" << 40000.0 << integers.arg(-32768).arg(32767);
    QTest::newRow("offset lowest") << "color_offset_edit" << -32768.0 << "";
    const QString percent = "Please enter a number from 0 to below 50.";
    QTest::newRow("percentile 0") << "autorange_edit" << 0.0 << "";
    // 49.999 is taken: it is below 50, and its word also prints below 50.
    QTest::newRow("percentile just below 50") << "autorange_edit" << 49.999 << "";
    QTest::newRow("percentile 50") << "autorange_edit" << 50.0 << percent;
    QTest::newRow("percentile negative") << "autorange_edit" << -0.1 << percent;
    // Below 50, but its word would say 50, which the run refuses.
    QTest::newRow("percentile that prints as 50") << "autorange_edit" << 49.99999999999999 << percent;
    // The mask needs a value strictly above 0, so 0 is refused while 0.001 is taken.
    QTest::newRow("mask 0") << "mask_edit" << 0.0 << "Please enter a number above 0.";
    QTest::newRow("mask small") << "mask_edit" << 0.001 << "";
    // The Z-Range takes any number, as it always has.
    QTest::newRow("z range 0") << "z_range_edit" << 0.0 << "";
    QTest::newRow("z range negative") << "z_range_edit" << -5.0 << "";
    QTest::newRow("poisson 0.5") << "poisson_edit" << 0.5 << "";
    // The Poisson range is open at -1 and closed at 0.5, so 0.5 is taken and 0.6 refused.
    QTest::newRow("poisson above 0.5") << "poisson_edit" << 0.6 << "Please enter a number above -1 and up to 0.5.";
}

// The tip is text the run reads: a shape it knows with its size, or empty
// for the file's own.
void TestOptionWords::tipRefusals() {
    // setting_row looks the row up by its widget name. QVERIFY ends the test on an unknown name
    // before the pointer is dereferenced.
    const SettingRow* row = setting_row("modulus_tip_edit");
    QVERIFY(row);
    const std::string expected =
        "Please enter sphere:R with R a radius in nm above 0, or cone:DEG with DEG from above 0 to below 90.";
    // An empty tip is taken, meaning the file's own tip, and sphere:20 and cone:35 lie within
    // their ranges.
    for (const char* taken : {"", "sphere:20", "cone:35"}) QCOMPARE(refusal(*row, std::string(taken)), std::nullopt);
    // sphere:0 is not above 0, cone:90 is not below 90, pyramid is no known shape, and a bare
    // number has no shape; all four get the same message. value_or("") turns a missing refusal
    // into a mismatch instead of a throw.
    for (const char* refused : {"sphere:0", "cone:90", "pyramid:3", "20"})
        QCOMPARE(refusal(*row, std::string(refused)).value_or(""), expected);
}

void TestOptionWords::fieldRefusals() {
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(QString, message);
    const SettingRow* row = setting_row(field.toStdString());
    QVERIFY(row);
    // row->member is a variant of member pointers. An int member sends the value through the int
    // overload of refusal, so brightness 101.0 is checked as 101, while double fields use the
    // value as given.
    const bool whole = std::holds_alternative<int WindowSettings::*>(row->member);
    const std::optional<std::string> refused = whole ? refusal(*row, int(value)) : refusal(*row, value);
    // Mapping no refusal to empty text lets it match the empty message column.
    QCOMPARE(QString::fromStdString(refused.value_or("")), message);
}

// The expected list order matches the InfoTexts fields gathered in infoTexts.
void TestOptionWords::infoTexts_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");  // file name, size, setpoint, Z scale, rate, samples, double, note

    // has_setpoint and has_z_scale stay false here, so both lines show n/a though the record holds
    // values.
    QTest::newRow("older header: no setpoint or Z scale found")
        << "older" << QStringList{"File name: scan.001", "Scan size: 5000 nm", "Setpoint: n/a", "ZScale: n/a",
                                  "Scan rate: 0.9900 Hz", "Number of samples: 512", "Double image: Yes", "Note: tip 3"};
    // The size's tilde is shown as the micro sign, and 512 samples by 358 lines shows both
    // numbers. The rate 0.99 is shown with four decimals, as 0.9900.
    QTest::newRow("newer header: units, micro sign, rectangular image")
        << "newer" << QStringList{"File name: scan.001", "Scan size: 2 2 \u00b5m", "Setpoint: 0.6134647 V",
                                  "ZScale: 5681.94 nm", "Scan rate: 0.9900 Hz", "Number of samples: 512 x 358",
                                  "Double image: No", "Note: tip 3"};
    // An image count of 8 replaces the double-image line with Images: 8. A count of 2 with
    // double_image 1 reads Yes.
    QTest::newRow("eight images: their count")
        << "eight" << QStringList{"File name: scan.001", "Scan size: 5000 nm", "Setpoint: n/a", "ZScale: n/a",
                                  "Scan rate: 0.9900 Hz", "Number of samples: 512", "Images: 8", "Note: tip 3"};
    // A found zero shows as 0 V rather than n/a, since the has flags decide, not the values; 256
    // by 256 shows one number.
    QTest::newRow("Z scale in volts, found as 0")
        << "volts" << QStringList{"File name: scan.001", "Scan size: 5000 nm", "Setpoint: 0 V", "ZScale: 0 V",
                                  "Scan rate: 0.9900 Hz", "Number of samples: 256", "Double image: No", "Note: tip 3"};
}

void TestOptionWords::infoTexts() {
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    dozaru::ScanInfo info;
    info.file_name = "scan.001";
    info.scan_size = "5000 nm";
    info.note = "tip 3";
    info.scan_rate = 0.99;
    info.samples_per_line = 512;
    info.double_image = 1;
    // Only the eight row gets 8 images; the others start at 2.
    info.image_count = what == "eight" ? 8 : 2;
    // Values the header did not give stay unshown, whatever the record holds.
    info.setpoint = 1.5;
    info.z_scale = 12.25;
    if (what == "newer") {
        // The tilde here is what the shown size turns into the micro sign.
        info.scan_size = "2 2 ~m";
        info.has_setpoint = true;
        info.setpoint = 0.6134647;
        info.has_z_scale = true;
        // This value is shown rounded, as 5681.94.
        info.z_scale = 5681.9399;
        info.z_unit = "nm";
        info.number_of_lines = 358;
        info.double_image = 0;
        info.image_count = 1;
    } else if (what == "volts") {
        info.has_setpoint = info.has_z_scale = true;
        info.setpoint = info.z_scale = 0.0;
        info.z_unit = "V";
        info.samples_per_line = info.number_of_lines = 256;
        info.double_image = 0;
    }
    const InfoTexts texts = info_texts(info);
    const QStringList shown{QString::fromStdString(texts.file_name), QString::fromStdString(texts.scan_size),
                            QString::fromStdString(texts.setpoint), QString::fromStdString(texts.z_scale),
                            QString::fromStdString(texts.scan_rate), QString::fromStdString(texts.samples),
                            QString::fromStdString(texts.double_image), QString::fromStdString(texts.note)};
    QCOMPARE(shown, expected);
}

// A channel goes by name when the engine matches the name as sent, else by
// its position in the file; a kept value the run would refuse is not taken.
void TestOptionWords::channelValues() {
    // Each case gives the channel name, its position in the file and the value expected to be
    // sent. A preview-style Image N name becomes its position only when N equals that position.
    const struct {
        const char* name;
        std::size_t position;
        const char* value;
    } cases[] = {
        {"Height", 1, "Height"},
        {"Amplitude Error", 2, "Amplitude Error"},
        {"Image 3", 3, "3"},       // the preview's name for an image without one
        {"Image 3", 2, "Image 3"}, // a real name that only looks like that
        {"", 4, "4"},
        {"Height, retrace", 2, "2"},  // a comma would split it in two
        {"2", 1, "1"},                // digits would read as a position
        {"H\xc3\xb6he", 3, "3"},        // not surely the file's own bytes
    };
    // QString::fromLatin1 fits since every expected value is plain ASCII.
    for (const auto& c : cases)
        QCOMPARE(QString::fromStdString(channel_value(c.name, c.position)), QString::fromLatin1(c.value));

    // Empty text, plain names, digits and a name with a blank are all usable.
    for (const char* usable : {"", "Phase", "3", "Amplitude Error"})
        QVERIFY2(channel_value_usable(usable), usable);
    // An 80-character name is refused as too long, along with commas, a tab and the name with
    // bytes above 127.
    const std::string tooLong(80, 'x');
    for (const char* refused : {"a,b", ",", "H\xc3\xb6he", "tab\there", tooLong.c_str()})
        QVERIFY2(!channel_value_usable(refused), refused);
}

// Expected rows show an All entry with an empty value first, then each file channel, then the
// chosen one if the file lacks it.
void TestOptionWords::channelChoices_data() {
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("expected");  // label=value, in order
    const QStringList pair{"Height", "Phase"};
    QTest::newRow("all") << pair << "" << QStringList{"All=", "Height=Height", "Phase=Phase"};
    QTest::newRow("one chosen") << pair << "Phase" << QStringList{"All=", "Height=Height", "Phase=Phase"};
    // A chosen value differing only in case matches the Phase entry but keeps its own spelling as
    // the value.
    QTest::newRow("chosen in another case keeps its value")
        << pair << "phase" << QStringList{"All=", "Height=Height", "Phase=phase"};
    QTest::newRow("a file without it")
        << QStringList{"Height", "Amplitude"} << "Phase"
        << QStringList{"All=", "Height=Height", "Amplitude=Amplitude", "Phase=Phase"};
    // With no channels yet, the list holds All plus the chosen one, so a kept choice is still
    // shown.
    QTest::newRow("no file yet") << QStringList{} << "Phase" << QStringList{"All=", "Phase=Phase"};
    // Duplicates are compared without case, and the first spelling is kept.
    QTest::newRow("a name twice is listed once")
        << QStringList{"Height", "Phase", "height"} << "" << QStringList{"All=", "Height=Height", "Phase=Phase"};
    // Unnamed images get position values, and the chosen 2 matches Image 2 through that value.
    QTest::newRow("images without names by position")
        << QStringList{"Image 1", "Image 2"} << "2" << QStringList{"All=", "Image 1=1", "Image 2=2"};
}

void TestOptionWords::channelChoices() {
    QFETCH(QStringList, channels);
    QFETCH(QString, chosen);
    QFETCH(QStringList, expected);
    std::vector<std::string> names;
    for (const QString& name : channels) names.push_back(name.toStdString());
    QStringList shown;
    for (const ChannelChoice& choice : channel_choices(names, chosen.toStdString()))
        shown << QString::fromStdString(choice.label + "=" + choice.value);
    QCOMPARE(shown, expected);
}

// QTEST_APPLESS_MAIN runs the slots without a QApplication, as none of these tests needs widgets
// or an event loop. The moc include is needed because the Q_OBJECT class is declared in this file.
QTEST_APPLESS_MAIN(TestOptionWords)
#include "test_option_words.moc"
