// SPDX-License-Identifier: MIT
// `import MediaUtil`: the types (VideoFrameView) and, in every engine that imports it, the image
// provider "mediautil".

#include "VideoImageProvider.h"

#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>

extern void qml_register_types_MediaUtil();

namespace Ostrind {
namespace Util {

class MediaUtilQmlPlugin final : public QQmlEngineExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit MediaUtilQmlPlugin(QObject* parent = nullptr) : QQmlEngineExtensionPlugin(parent)
    {
        // Keeps the generated registration linked in.
        volatile auto registration = &qml_register_types_MediaUtil;
        Q_UNUSED(registration);
    }

    void initializeEngine(QQmlEngine* engine, const char* uri) override
    {
        Q_UNUSED(uri);
        // An engine that already has a provider of that name (the host's own) keeps it.
        if (engine->imageProvider(QStringLiteral("mediautil")) == nullptr) {
            engine->addImageProvider(QStringLiteral("mediautil"), new VideoImageProvider);
        }
    }
};

} // namespace Util
} // namespace Ostrind

#include "Plugin.moc"
