/*
 * Declares the inputs of the lightshape profile methods and runs their colour library. library()
 * picks the library by the request's "version", rebuilds the request's "params" as a JSON object
 * and hands that over. The library object is kept between calls, but its parameters are set anew
 * on each call, so a result read from it belongs to the latest request.
 */
#include "service/rpc/rpc_methods/lightshape/abstract_rpc_lightshape_profile.h"

#include "log/logging_categories.h"
#include "service/rpc/rpc_methods/lightshape/colorlib/lightshape_color_library_factory.h"
#include "service/rpc_request.h"
#include "service/rpc_value.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarvesk::service {

AbstractRpcLightshapeProfile::AbstractRpcLightshapeProfile(const QString& name)
    : AbstractRpcMethod(name)
{ }

// Defined here and not in the header, where the library is only forward declared: unique_ptr needs
// the complete type to delete it.
AbstractRpcLightshapeProfile::~AbstractRpcLightshapeProfile() = default;

QList<RpcRequestParameter> AbstractRpcLightshapeProfile::inputParameters() const
{
    using E = RpcRequestEnums;
    // The two forward voltages and the supply voltage are optional and have no default, unlike the
    // version and the device type 8 flag.
    return {
        RpcRequestParameter(E::PARAM_VERSION, QStringLiteral("1.0"), false, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_STRATEGY, QVariant(), true, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_CCT_1, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_CCT_2, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_LUMENS_1, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_LUMENS_2, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_CCT_MAX, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_CCT_MIN, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_LUMENS_MAX, QVariant(), true)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_OPTIMIZATION_METHOD, QVariant(), true, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_VF1, QVariant(), false).accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_VF2, QVariant(), false).accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_VSUPPLY, QVariant(), false)
            .accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
        RpcRequestParameter(E::PARAM_DALI_DEVICE_TYPE_8, false, false, E::TYPE_BOOL),
    };
}

AbstractLightshapeColorLibrary* AbstractRpcLightshapeProfile::library(RpcRequest* request)
{
    const RpcValue* versionValue = request->getParam(QStringLiteral("version"));
    // A request without a version gives an empty text, which then goes through the same comparison
    // and factory call as any other version.
    const QString version = versionValue ? versionValue->getStringValue() : QString();
    if (!_library || _library->version() != version) {
        // The old library goes before the new one is made. If the factory throws, _library stays
        // null and the next call tries again, instead of reusing a library of the wrong version.
        _library.reset();
        _library = LightshapeColorLibraryFactory::create(version);
    }
    // Every parameter of the request goes to the library, with the defaults
    // the parameter check inserted and whatever handleRequest changed.
    const QJsonObject params
        = QJsonDocument::fromJson(request->serializeToJson(QJsonDocument::Compact).toUtf8())
              .object()
              .value(QStringLiteral("params"))
              .toObject();
    if (rpcServerMethod().isDebugEnabled()) {
        qCDebug(rpcServerMethod()).noquote()
            << "input params: " << QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
    }
    // Needed for a reused library too, as it would otherwise still hold the values of the previous
    // request.
    _library->setInputParameters(params);
    return _library.get();
}

} // namespace tarvesk::service
