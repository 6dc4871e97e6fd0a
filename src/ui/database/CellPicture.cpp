/*
 * Decodes a cell's bytes into an image that owns its pixels, choosing the decoder by the kind
 * sniffed from the bytes themselves.
 */
#include "ui/database/CellPicture.h"

#include "engine/database/SQLiteDB.h"

#include <libheif/heif.h>

#include <memory>

namespace vostrel {

namespace {

QImage heifPicture(const QByteArray &bytes)
{
    // The context reads straight from `bytes` without copying, so the array has to outlive it. The
    // smart pointers go in reverse order of declaration: image, handle, then context.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context
        || heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
                .code
            != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif_image_handle_release);
    heif_image *rawImage = nullptr;
    // Interleaved RGBA puts all four channels in one plane, in the byte order of the QImage format
    // used below.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    // A row may be padded beyond width * 4 bytes, so the stride is handed on to QImage.
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    // The plane belongs to the decoded image, which goes at the end of this function.
    return QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

QImage cellPicture(const QByteArray &bytes)
{
    if (SQLiteDB::sniffImage(bytes) == QStringLiteral("HEIC"))
        return heifPicture(bytes);
    // Bytes that no reader accepts give a null image here, just as a failed step does in the HEIC
    // path.
    return QImage::fromData(bytes);
}

} // namespace vostrel
