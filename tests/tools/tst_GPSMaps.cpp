#include "tools/GPSMaps.h"
#include "tools/MapKeys.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestFiles.h"

#include <QtTest>

#include <cmath>
#include <memory>

using Reply = LocalHttpServer::Reply;
Q_DECLARE_METATYPE(LocalHttpServer::Reply)

namespace {
QByteArray toPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A slippy tile whose every pixel says which tile and which pixel it is.
QRgb tilePixel(int tx, int ty, int px, int py)
{
    return qRgb(px, py, (tx * 7 + ty * 31) & 255);
}

QImage tile(int tx, int ty)
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, y, tilePixel(tx, ty, x, y));
    return image;
}

// A map image that PNG cannot squeeze much.
QImage noise(int size, int seed)
{
    QImage image(size, size, QImage::Format_RGB32);
    quint32 s = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            s = s * 1664525u + 1013904223u;
            image.setPixel(x, y, s >> 8);
        }
    return image;
}

QImage rgb32(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

void backdate(const QString &path, int days)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}
} // namespace

class tst_GPSMaps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cacheFileName_data();
    void cacheFileName();
    void keyedProviderNeedsAKey();
    void missIsOneRequestHitIsNone_data();
    void missIsOneRequestHitIsNone();
    void badRepliesAreNotCached_data();
    void badRepliesAreNotCached();
    void corruptCacheFileIsFetchedAgain_data();
    void corruptCacheFileIsFetchedAgain();
    void stitchedImageEqualsItsTiles_data();
    void stitchedImageEqualsItsTiles();
    void tilesLiveSevenDays();
    void cacheDropsOldestFirst();
    void clearCacheLeavesForeignFiles();

private:
    struct Result
    {
        bool ready = false;
        QImage image;
        QString reason;
        int tileX = 0;
        int tileY = 0;
    };
    Result load(int provider, int type, double lat, double lon, int zoom, int tileX = 0, int tileY = 0);
    QString mapsDir() const { return m_data->path() + "/maps"; }

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<GPSMaps> m_maps;
    MapEndpoints m_endpoints;
};

void tst_GPSMaps::initTestCase()
{
    QCoreApplication::setApplicationName("Vexo Studio");
    QCoreApplication::setApplicationVersion("1.2.3");
}

void tst_GPSMaps::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<LocalHttpServer>();
    QVERIFY(m_server->isListening());
    m_endpoints.staticMapUrl[0] = m_server->url();
    m_endpoints.staticMapUrl[1] = m_server->url("/");
    m_endpoints.apiKey[0] = "AIzaTestKey_0-abcdefghijklmnopqrstuvwxy";
    m_endpoints.apiKey[1] = "BingTestKey";
    m_endpoints.tilesTemplate = m_server->url("/tiles/{z}/{x}/{y}.png");
    m_maps = std::make_unique<GPSMaps>(m_data->path(), m_endpoints);
}

void tst_GPSMaps::cleanup()
{
    m_maps.reset();
    m_server.reset();
    m_data.reset();
}

tst_GPSMaps::Result tst_GPSMaps::load(int provider, int type, double lat, double lon, int zoom, int tileX,
                                      int tileY)
{
    Result result;
    if (!m_maps->setProvider(provider, type))
        return result;
    QSignalSpy ready(m_maps.get(), &GPSMaps::mapReady);
    QSignalSpy failed(m_maps.get(), &GPSMaps::mapFailed);
    if (!m_maps->loadMap(512, 512, {lat, lon}, zoom, tileX, tileY))
        return result;
    // Never answered from inside loadMap: the window's queue relies on it.
    if (!ready.isEmpty() || !failed.isEmpty())
        return result;
    QElapsedTimer timer;
    timer.start();
    while (ready.isEmpty() && failed.isEmpty() && timer.elapsed() < 5000)
        QTest::qWait(10);
    if (!ready.isEmpty()) {
        result.ready = true;
        result.image = ready.first().at(0).value<QImage>();
        result.tileX = ready.first().at(1).toInt();
        result.tileY = ready.first().at(2).toInt();
    } else if (!failed.isEmpty()) {
        result.reason = failed.first().at(0).toString();
    }
    return result;
}

void tst_GPSMaps::cacheFileName_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QString>("name");
    QTest::newRow("satellite of provider 0")
        << 0 << 1 << 1024 << 512 << 15 << "Google-satellite-1024-512-15.png";
    QTest::newRow("provider 1, left of the first tile")
        << 1 << 1 << -512 << 0 << 3 << "Microsoft-AerialWithLabels--512-0-3.png";
    QTest::newRow("keyless tiles") << 2 << 0 << 0 << -1024 << 21 << "OpenStreetMap-standard-0--1024-21.png";
}

void tst_GPSMaps::cacheFileName()
{
    QFETCH(int, provider);
    QFETCH(int, type);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, zoom);
    QFETCH(QString, name);
    QVERIFY(m_maps->setProvider(provider, type));
    QCOMPARE(m_maps->cacheFileName(x, y, zoom), mapsDir() + '/' + name);
    // Types 2 and 3 of provider 1 are not offered, nor types of provider 2 beyond 0.
    QVERIFY(!m_maps->setProvider(1, 2));
    QVERIFY(!m_maps->setProvider(2, 1));
    int p = -1, t = -1;
    m_maps->getProvider(p, t);
    QCOMPARE(p, provider);
    QCOMPARE(t, type);
}

void tst_GPSMaps::keyedProviderNeedsAKey()
{
    m_endpoints.apiKey[1].clear();
    m_maps = std::make_unique<GPSMaps>(m_data->path(), m_endpoints);
    QVERIFY(m_maps->isProviderAvailable(0));
    QVERIFY(m_maps->isProviderAvailable(2));
    QVERIFY(!m_maps->isProviderAvailable(1));
    QVERIFY(m_maps->availabilityHint(1).contains("VEXO_MAP1_KEY"));
    const Result r = load(1, 0, 50, 14, 10);
    QVERIFY(!r.ready);
    QVERIFY(r.reason.contains("VEXO_MAP1_KEY"));
    QCOMPARE(m_server->requestCount(), 0);

    // A key from the configuration makes it usable, and goes into the request; a damaged keys file is
    // no key.
    m_server->setReply("/REST/v1/Imagery/Map/Road/50.000000,14.000000/10", Reply::ok(toPng(noise(512, 1))));
    const QString keys[2] = {QString(), " FromSettings "};
    QString error;
    QVERIFY2(MapKeys::save(m_data->path(), keys, &error), qPrintable(error));
    QCOMPARE(QFileInfo(m_data->filePath(MapKeys::fileName())).permissions() &
                 (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    m_maps = std::make_unique<GPSMaps>(m_data->path(), m_endpoints);
    QVERIFY(m_maps->isProviderAvailable(1));
    QVERIFY(load(1, 0, 50, 14, 10).ready);
    QCOMPARE(m_server->requests().value(0).query, QByteArray("mapSize=512,512&key=FromSettings"));
    QVERIFY(writeFile(m_data->filePath(MapKeys::fileName()), "{\"Microsoft\": [1,"));
    QVERIFY(!GPSMaps(m_data->path(), m_endpoints).isProviderAvailable(1));
}

void tst_GPSMaps::missIsOneRequestHitIsNone_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("provider 0, hybrid")
        << 0 << 3 << 50.0875 << 14.421 << QByteArray("/maps/api/staticmap")
        << QByteArray("maptype=hybrid&center=50.087500,14.421000&zoom=15&size=512x512"
                      "&key=AIzaTestKey_0-abcdefghijklmnopqrstuvwxy&format=png8");
    QTest::newRow("provider 1, south-west")
        << 1 << 1 << -33.4489 << -70.6693
        << QByteArray("/REST/v1/Imagery/Map/AerialWithLabels/-33.448900,-70.669300/15")
        << QByteArray("mapSize=512,512&key=BingTestKey");
}

void tst_GPSMaps::missIsOneRequestHitIsNone()
{
    QFETCH(int, provider);
    QFETCH(int, type);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    const QImage served = noise(512, 7);
    const QByteArray png = toPng(served);
    m_server->setReply(path, Reply::ok(png, "image/png"));

    Result r = load(provider, type, lat, lon, 15, 1024, -512);
    QVERIFY2(r.ready, qPrintable(r.reason));
    QCOMPARE(r.tileX, 1024);
    QCOMPARE(r.tileY, -512);
    QCOMPARE(rgb32(r.image), served);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->requests().first().query, query);
    QCOMPARE(readAll(m_maps->cacheFileName(1024, -512, 15)), png);

    r = load(provider, type, lat, lon, 15, 1024, -512);
    QVERIFY(r.ready);
    QCOMPARE(rgb32(r.image), served);
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_GPSMaps::badRepliesAreNotCached_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("reasonHas");
    const QByteArray png = toPng(noise(512, 3));
    QTest::newRow("HTML page with 200")
        << Reply::ok("<!DOCTYPE html><html><body>Oops</body></html>", "text/html") << "HTML";
    QTest::newRow("key invalid") << Reply::error(403, "The provided API key is invalid.", "text/plain")
                                 << "The provided API key is invalid.";
    QTest::newRow("image cut off short of its end")
        << Reply::ok(png.left(png.size() - 4), "image/png") << "incomplete";
    Reply cut = Reply::ok(png, "image/png");
    cut.fault = Reply::Cut;
    cut.faultAfter = png.size() / 2;
    QTest::newRow("connection closed mid-body") << cut << "incomplete";
    Reply stall = Reply::ok(png, "image/png");
    stall.fault = Reply::Stall;
    stall.faultAfter = 100;
    QTest::newRow("stalled") << stall << "nothing";
    QTest::newRow("over the size cap")
        << Reply::ok(png + QByteArray(9 * 1024 * 1024, '\0'), "image/png") << "larger";
}

void tst_GPSMaps::badRepliesAreNotCached()
{
    QFETCH(Reply, reply);
    QFETCH(QString, reasonHas);
    m_maps->setSilenceLimit(300);
    m_server->setReply("/maps/api/staticmap", reply);
    Result r = load(0, 0, 10, 20, 12);
    QVERIFY(!r.ready);
    QVERIFY(!r.reason.isEmpty());
    QVERIFY2(r.reason.contains(reasonHas), qPrintable(r.reason));
    QCOMPARE(filesUnder(mapsDir()), QStringList());

    // Nothing of the failure is remembered: the next attempt asks again.
    m_server->setReply("/maps/api/staticmap", Reply::ok(toPng(noise(512, 4)), "image/png"));
    r = load(0, 0, 10, 20, 12);
    QVERIFY2(r.ready, qPrintable(r.reason));
    QCOMPARE(m_server->requestCount(), 2);
}

void tst_GPSMaps::corruptCacheFileIsFetchedAgain_data()
{
    QTest::addColumn<QByteArray>("cached");
    const QByteArray png = toPng(noise(512, 5));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("error text") << QByteArray("Key invalid");
    QTest::newRow("half an image") << png.left(png.size() / 2);
}

void tst_GPSMaps::corruptCacheFileIsFetchedAgain()
{
    QFETCH(QByteArray, cached);
    const QImage served = noise(512, 6);
    const QByteArray png = toPng(served);
    m_server->setReply("/maps/api/staticmap", Reply::ok(png, "image/png"));
    QVERIFY(m_maps->setProvider(0, 2));
    const QString file = m_maps->cacheFileName(0, 0, 9);
    QVERIFY(writeFile(file, cached));

    const Result r = load(0, 2, 1, 2, 9);
    QVERIFY2(r.ready, qPrintable(r.reason));
    QCOMPARE(rgb32(r.image), served);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(readAll(file), png);
}

void tst_GPSMaps::stitchedImageEqualsItsTiles_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<QPoint>("topLeft"); // world pixel of the image's top-left
    QTest::addColumn<int>("tiles");
    // Zoom 2, a world of 1024 pixels: (0, 0) is its middle, so the image covers tiles 1 and 2 both ways.
    // Zoom 0: the one tile of the world, shown one and a half times across.
    QTest::newRow("whole world, one tile") << 0 << 0.0 << 0.0 << QPoint(-128, -128) << 1;
    QTest::newRow("on tile corners, four tiles") << 2 << 0.0 << 0.0 << QPoint(256, 256) << 4;
    // Zoom 3, a world of 2048: centre at world pixel (1100, 700). lon = (1100 − 1024) · 360 / 2048;
    // lat from the inverse Mercator of y = 700. Top-left (844, 444): tiles 3..5 by 1..3.
    const double r = 2048 / (2 * M_PI);
    const double lat = (2 * std::atan(std::exp((700 - 1024) / -r)) - M_PI / 2) * 180 / M_PI;
    QTest::newRow("off the grid, nine tiles") << 3 << lat << 76 * 360 / 2048.0 << QPoint(844, 444) << 9;
}

void tst_GPSMaps::stitchedImageEqualsItsTiles()
{
    QFETCH(int, zoom);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(QPoint, topLeft);
    QFETCH(int, tiles);
    for (int ty = 0; ty < (1 << zoom); ++ty)
        for (int tx = 0; tx < (1 << zoom); ++tx) {
            Reply reply = Reply::ok(toPng(tile(tx, ty)), "image/png");
            reply.delayMs = 20; // lets requests overlap, so the connection limit shows
            m_server->setReply(QString("/tiles/%1/%2/%3.png").arg(zoom).arg(tx).arg(ty).toUtf8(), reply);
        }

    const Result r = load(2, 0, lat, lon, zoom);
    QVERIFY2(r.ready, qPrintable(r.reason));
    QCOMPARE(r.image.size(), QSize(512, 512));
    const QImage image = rgb32(r.image);
    for (int j = 0; j < 512; ++j)
        for (int i = 0; i < 512; ++i) {
            // West and east wrap round; beyond the poles stays white.
            const int world = 256 << zoom;
            const int wx = ((topLeft.x() + i) % world + world) % world, wy = topLeft.y() + j;
            const QRgb want = wy < 0 || wy >= world ? qRgb(255, 255, 255)
                                                    : tilePixel(wx / 256, wy / 256, wx % 256, wy % 256);
            if (image.pixel(i, j) != want)
                QFAIL(qPrintable(QString("pixel %1,%2 differs").arg(i).arg(j)));
        }

    QCOMPARE(m_server->requestCount(), tiles);
    QVERIFY(m_server->maxInFlight() <= 2); // the tile server's usage rules
    for (const LocalHttpServer::Request &request : m_server->requests()) {
        QVERIFY(request.header("User-Agent").contains("Vexo"));
        QVERIFY(request.header("User-Agent").contains("1.2.3"));
    }
    QCOMPARE(rgb32(QImage(m_maps->cacheFileName(0, 0, zoom))), image);
}

void tst_GPSMaps::tilesLiveSevenDays()
{
    for (int ty = 1; ty <= 2; ++ty)
        for (int tx = 1; tx <= 2; ++tx)
            m_server->setReply(QString("/tiles/2/%1/%2.png").arg(tx).arg(ty).toUtf8(),
                               Reply::ok(toPng(tile(tx, ty)), "image/png"));
    QVERIFY(load(2, 0, 0, 0, 2).ready);
    QCOMPARE(m_server->requestCount(), 4);
    const QString stitched = m_maps->cacheFileName(0, 0, 2);

    // The whole image, then its tiles alone, serve without asking while younger than 7 days.
    QVERIFY(load(2, 0, 0, 0, 2).ready);
    QVERIFY(QFile::remove(stitched));
    for (const QString &f : filesUnder(mapsDir()))
        backdate(mapsDir() + '/' + f, 6);
    QVERIFY(load(2, 0, 0, 0, 2).ready);
    QCOMPARE(m_server->requestCount(), 4);

    // Older ones are asked for again...
    QVERIFY(QFile::remove(stitched));
    for (const QString &f : filesUnder(mapsDir()))
        backdate(mapsDir() + '/' + f, 8);
    QVERIFY(load(2, 0, 0, 0, 2).ready);
    QCOMPARE(m_server->requestCount(), 8);

    // ...and still shown when the server cannot be reached.
    QVERIFY(QFile::remove(stitched));
    for (const QString &f : filesUnder(mapsDir()))
        backdate(mapsDir() + '/' + f, 8);
    m_server.reset();
    const Result offline = load(2, 0, 0, 0, 2);
    QVERIFY2(offline.ready, qPrintable(offline.reason));
    QCOMPARE(rgb32(offline.image).pixel(0, 0), tilePixel(1, 1, 0, 0));
}

void tst_GPSMaps::cacheDropsOldestFirst()
{
    m_server->setReply("/maps/api/staticmap", Reply::ok(toPng(noise(512, 8)), "image/png"));
    const qint64 size = toPng(noise(512, 8)).size();
    // Room for two and a half images.
    m_maps->cache().setLimit(size * 5 / 2);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(load(0, 0, 0, i, 5, i * 512, 0).ready);
        if (i < 2)
            backdate(m_maps->cacheFileName(i * 512, 0, 5), 3 - i);
    }
    QCOMPARE(filesUnder(mapsDir()),
             QStringList({"Google-roadmap-1024-0-5.png", "Google-roadmap-512-0-5.png"}));
}

void tst_GPSMaps::clearCacheLeavesForeignFiles()
{
    m_server->setReply("/maps/api/staticmap", Reply::ok(toPng(noise(512, 9)), "image/png"));
    for (int ty = 1; ty <= 2; ++ty)
        for (int tx = 1; tx <= 2; ++tx)
            m_server->setReply(QString("/tiles/2/%1/%2.png").arg(tx).arg(ty).toUtf8(),
                               Reply::ok(toPng(tile(tx, ty)), "image/png"));
    QVERIFY(load(0, 1, 0, 0, 4).ready);
    QVERIFY(load(2, 0, 0, 0, 2).ready);
    const QStringList foreign = {
        "Google-satellite-photo.png",    "holiday.png", "notes.txt", "osm/2/mine.png", "osm/readme.txt",
        "other/Google-roadmap-1-2-3.png"};
    for (const QString &f : foreign) {
        QDir().mkpath(QFileInfo(mapsDir() + '/' + f).path());
        QVERIFY(writeFile(mapsDir() + '/' + f, "not ours"));
    }
    QVERIFY(writeFile(m_data->path() + "/Google-roadmap-1-2-3.png", "outside"));
    QCOMPARE(filesUnder(mapsDir()).size(), foreign.size() + 6); // 2 images and 4 tiles

    QString error;
    QCOMPARE(m_maps->clearCache(&error), 6);
    QCOMPARE(filesUnder(mapsDir()), foreign);
    QVERIFY(QFile::exists(m_data->path() + "/Google-roadmap-1-2-3.png"));
}

QTEST_MAIN(tst_GPSMaps)
#include "tst_GPSMaps.moc"
