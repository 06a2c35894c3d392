#include "platform/secret_store.h"

#include "platform/sjis_codec.h"

// GLib's D-Bus headers have a struct member named "signals", a keyword to Qt.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Reason = ESecretStoreError::Reason;

template <typename T, auto Free> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, auto Free> using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void FreeItems(GList* items) {
    g_list_free_full(items, g_object_unref);
}

using OwnedResult = Owned<GAsyncResult, g_object_unref>;
using OwnedError = Owned<GError, g_error_free>;
using OwnedItems = Owned<GList, FreeItems>;

// Display texts of the failures.
constexpr std::string_view kNoSession = "ｷｰﾘﾝｸﾞを使えません (D-Busのｾｯｼｮﾝに接続できません)。";
constexpr std::string_view kNoService = "ｷｰﾘﾝｸﾞを使えません (Secret Serviceが応答しません)。";
constexpr std::string_view kLocked = "ｷｰﾘﾝｸﾞがﾛｯｸされたままです (ﾛｯｸが解除されませんでした)。";
constexpr std::string_view kTimedOut = "ｷｰﾘﾝｸﾞが時間内に応答しません。";

[[noreturn]] void Fail(Reason reason, std::string_view utf8_text) {
    throw ESecretStoreError(reason, Sjis(utf8_text));
}

// A message from GLib or the service, for display: what CP932 cannot show becomes "?".
std::string ForDisplay(const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    if (auto sjis = ToSjis(text))
        return *sjis;
    std::string out;
    for (const char32_t c : text.toUcs4()) {
        const auto one = ToSjis(QString::fromUcs4(&c, 1));
        out += one ? *one : "?";
    }
    return out;
}

[[noreturn]] void Raise(OwnedError error) {
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        Fail(Reason::Locked, kLocked);
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            Fail(Reason::NoService, kNoService);
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
            Fail(Reason::NoService, kNoSession);
        case G_DBUS_ERROR_NO_REPLY: // the bus's own time-out for one call
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
            Fail(Reason::TimedOut, kTimedOut);
        default:
            break;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED)
        Fail(Reason::NoService, kNoSession);
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT)
        Fail(Reason::TimedOut, kTimedOut);
    throw ESecretStoreError(Reason::Refused, Sjis("ｷｰﾘﾝｸﾞが要求を拒否しました (") +
                                                 ForDisplay(error->message) + Sjis(")。"));
}

SecretSchema MakeSchema(const char* name) {
    SecretSchema s{};
    s.name = name;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

const SecretSchema* SchemaOf(SecretKind kind) {
    static const SecretSchema password = MakeSchema("jp.postlet.Password");
    static const SecretSchema refreshToken = MakeSchema("jp.postlet.OAuthRefreshToken");
    return kind == SecretKind::RefreshToken ? &refreshToken : &password;
}

// Core text to the keyring's UTF-8. Refused unless the bytes come back unchanged:
// invalid bytes would turn into U+FFFD, a second code of one character (NEC row 13
// beside JIS row 2) into the first, and a zero byte would cut an attribute short.
std::string ToKeyringText(const std::string& sjis) {
    const QString text = FromSjis(sjis);
    const auto back = ToSjis(text);
    if (sjis.find('\0') != std::string::npos || !back || *back != sjis)
        Fail(Reason::Unconvertible, "ｷｰﾘﾝｸﾞに渡せない文字があります。");
    return text.toUtf8().toStdString();
}

// A stored secret back to core text: strict UTF-8 (an initial BOM kept, so it fails
// below instead of vanishing), no zero byte, every character in CP932.
std::string FromKeyringText(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    auto sjis = decoder.hasError() || text.contains(QChar(0)) ? std::nullopt : ToSjis(text);
    if (!sjis)
        Fail(Reason::Unconvertible, "ｷｰﾘﾝｸﾞのﾊﾟｽﾜｰﾄﾞにShift_JISで表せない文字があります。");
    return std::move(*sjis);
}

// The attributes and label of one entry.
struct Entry {
    Owned<GHashTable, g_hash_table_unref> attributes{
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
    std::string label;

    Entry(const std::string& host, int port, const std::string& user, SecretKind kind)
        : schema(SchemaOf(kind)) {
        const std::string host_utf8 = ToKeyringText(host);
        const std::string user_utf8 = ToKeyringText(user);
        const std::string port_text = std::to_string(port);
        Add("host", host_utf8);
        Add("port", port_text);
        Add("user", user_utf8);
        label = std::string(kind == SecretKind::RefreshToken ? "Postlet: OAuth refresh token for "
                                                             : "Postlet: POP3 password for ") +
                user_utf8 + "@" + host_utf8 + ":" + port_text;
    }
    const SecretSchema* schema;

private:
    void Add(const char* name, const std::string& value) {
        g_hash_table_insert(attributes.get(), g_strdup(name), g_strdup(value.c_str()));
    }
};

// One asynchronous step. The waiter may give up (time-out) before the callback
// comes, so the callback holds its own reference; under a dispatcher other than
// GLib's the callback runs on another thread, hence the mutex.
struct Pending {
    std::mutex mutex;
    QEventLoop* waiter = nullptr;   // while someone waits
    GAsyncResult* result = nullptr; // once the step completed
    GCancellable* const cancellable = g_cancellable_new();

    ~Pending() {
        if (result)
            g_object_unref(result);
        g_object_unref(cancellable);
    }
};

void OnReady(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Pending>> hold(
        static_cast<std::shared_ptr<Pending>*>(data));
    Pending& pending = **hold;
    const std::lock_guard lock(pending.mutex);
    pending.result = G_ASYNC_RESULT(g_object_ref(result));
    if (pending.waiter)
        QMetaObject::invokeMethod(pending.waiter, &QEventLoop::quit, Qt::QueuedConnection);
}

// Debian's Qt runs its event loop on GLib's default main context, so the loop that
// waits also serves libsecret's callbacks. Under another event dispatcher
// (QT_NO_GLIB=1, or a Qt built without GLib) nothing would serve them and every wait
// would end in its time-out; there a helper thread serves that context while a wait
// lasts. A nested wait uses the outer one's thread.
class GlibContextServer {
public:
    GlibContextServer() {
        if (QtServesGlib() || running_)
            return;
        running_ = owner_ = true;
        thread_ = std::thread([this] {
            while (!stop_.load())
                g_main_context_iteration(nullptr, TRUE);
        });
    }
    ~GlibContextServer() {
        if (!owner_)
            return;
        stop_.store(true);
        g_main_context_wakeup(nullptr);
        thread_.join();
        running_ = false;
    }
    GlibContextServer(const GlibContextServer&) = delete;
    GlibContextServer& operator=(const GlibContextServer&) = delete;

private:
    static bool QtServesGlib() {
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
    }

    static inline bool running_ = false;
    bool owner_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// The steps of one operation, all within one deadline.
class Operation {
public:
    explicit Operation(int timeout_ms) : deadline_(timeout_ms) {}

    // Starts a step and serves the event loop until it completes; a time-out
    // cancels it.
    OwnedResult Await(const Start& start) {
        auto pending = std::make_shared<Pending>();
        start(pending->cancellable, OnReady, new std::shared_ptr<Pending>(pending));
        {
            std::unique_lock lock(pending->mutex);
            if (!pending->result) {
                QEventLoop loop;
                QTimer timer;
                timer.setSingleShot(true);
                timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end 5 % early
                QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
                if (!deadline_.isForever())
                    timer.start(std::chrono::milliseconds(deadline_.remainingTime()));
                pending->waiter = &loop;
                lock.unlock();
                {
                    const GlibContextServer serve;
                    loop.exec();
                }
                lock.lock();
                pending->waiter = nullptr;
            }
            if (pending->result)
                return OwnedResult(G_ASYNC_RESULT(g_object_ref(pending->result)));
        }
        // The time-out, or the application quitting under the wait.
        g_cancellable_cancel(pending->cancellable);
        Fail(Reason::TimedOut, kTimedOut);
    }

    // libsecret reports a missing session bus like any other error; asking for the
    // bus first tells that case apart. The connection is shared, so libsecret's
    // steps reuse it.
    void RequireSessionBus() {
        const OwnedResult result = Await([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            g_bus_get(G_BUS_TYPE_SESSION, c, cb, d);
        });
        GError* error = nullptr;
        const Owned<GDBusConnection, g_object_unref> bus(g_bus_get_finish(result.get(), &error));
        if (error) {
            g_error_free(error);
            Fail(Reason::NoService, kNoSession);
        }
    }

    // The matching items; with `unlock`, locked ones after the service was asked to
    // unlock them (which may prompt the user). The first item is the one the service
    // prefers: unlocked, most recently stored.
    OwnedItems Search(const Entry& entry, int flags) {
        const OwnedResult result = Await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_search(nullptr, entry.schema, entry.attributes.get(),
                                  static_cast<SecretSearchFlags>(flags), c, cb, d);
        });
        GError* error = nullptr;
        OwnedItems items(secret_service_search_finish(nullptr, result.get(), &error));
        if (error)
            Raise(OwnedError(error));
        return items;
    }

private:
    QDeadlineTimer deadline_;
};

} // namespace

bool SecretStore::Available() const {
    try {
        Operation operation(timeoutMs_);
        operation.RequireSessionBus();
        const OwnedResult result =
            operation.Await([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, d);
            });
        GError* error = nullptr;
        const Owned<SecretService, g_object_unref> service(
            secret_service_get_finish(result.get(), &error));
        const OwnedError failed(error);
        return !failed;
    } catch (const ESecretStoreError&) {
        return false;
    }
}

void SecretStore::Store(const std::string& host, int port, const std::string& user,
                        const std::string& password) const {
    const Entry entry(host, port, user, kind_);
    const std::string secret = ToKeyringText(password);
    const Owned<SecretValue, secret_value_unref> value(
        secret_value_new(secret.data(), gssize(secret.size()), "text/plain"));

    Operation operation(timeoutMs_);
    operation.RequireSessionBus();
    const OwnedResult result = operation.Await([&](GCancellable* c, GAsyncReadyCallback cb,
                                                   gpointer d) {
        secret_service_store(nullptr, entry.schema, entry.attributes.get(),
                             SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value.get(), c, cb, d);
    });
    GError* error = nullptr;
    secret_service_store_finish(nullptr, result.get(), &error);
    if (error)
        Raise(OwnedError(error));
}

std::optional<std::string> SecretStore::Lookup(const std::string& host, int port,
                                               const std::string& user) const {
    const Entry entry(host, port, user, kind_);
    Operation operation(timeoutMs_);
    operation.RequireSessionBus();
    // libsecret's own lookup answers "no password" when the keyring stays locked;
    // searching shows the locked item instead.
    const OwnedItems items =
        operation.Search(entry, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!items)
        return std::nullopt;
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item))
        Fail(Reason::Locked, kLocked);
    const Owned<SecretValue, secret_value_unref> value(secret_item_get_secret(item));
    if (!value)
        Fail(Reason::Refused, "ｷｰﾘﾝｸﾞからﾊﾟｽﾜｰﾄﾞを読み出せません。");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return FromKeyringText(std::string_view(bytes, length));
}

bool SecretStore::Remove(const std::string& host, int port, const std::string& user) const {
    const Entry entry(host, port, user, kind_);
    Operation operation(timeoutMs_);
    operation.RequireSessionBus();
    // libsecret's clear passes over locked items without a word.
    const OwnedItems items = operation.Search(entry, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!items)
        return false;
    for (const GList* i = items.get(); i; i = i->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(i->data)))
            Fail(Reason::Locked, kLocked);
    const OwnedResult result =
        operation.Await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_clear(nullptr, entry.schema, entry.attributes.get(), c, cb, d);
        });
    GError* error = nullptr;
    const bool removed = secret_service_clear_finish(nullptr, result.get(), &error);
    if (error)
        Raise(OwnedError(error));
    return removed;
}
