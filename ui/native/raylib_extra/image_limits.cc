// Where raylib 5.5's own arithmetic breaks, function by function: each rule
// below follows the function's code in rtextures.c step by step, with its
// early returns, its int products (which overflow) and its float-to-int
// conversions (undefined out of range, INT_MIN on this machine), and
// refuses exactly the records and arguments that take it out of range,
// make it copy past a block, or leave a record it corrupted.
#include "raylib_extra.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace raylib_extra {

namespace {

constexpr int first_compressed_format = 14;  // PIXELFORMAT_COMPRESSED_DXT1_RGB

// Bits per pixel of raylib's pixel formats 1 to 24, in their order: seven
// formats of 8-bit (or packed) channels, three of 32-bit floats, three of
// 16-bit floats, then the compressed DXT1 RGB/RGBA, DXT3, DXT5, ETC1, ETC2,
// ETC2 EAC, PVRT RGB/RGBA, ASTC 4x4 and 8x8 (GetPixelDataSize's switch).
constexpr int bits_per_pixel[25] = {0,  8,  16, 16, 24, 16, 16, 32, 32, 96, 128, 16, 48,
                                    64, 4,  4,  8,  8,  4,  4,  8,  4,  4,  8,  2};

int bits_of(int format) { return format >= 1 && format <= 24 ? bits_per_pixel[format] : 0; }

// GetPixelDataSize(1, 1, format): the bytes per pixel of an uncompressed
// format, 0 for a number that is none.
int bytes_per_pixel(int format) {
    return format >= 1 && format < first_compressed_format ? bits_per_pixel[format] / 8 : 0;
}

// The index step per pixel of the loops that read a whole image
// (LoadImageColors, LoadImageDataNormalized: `k += 4` for R8G8B8A8), which
// is also the element count per pixel that ImageFormat's conversions
// multiply by (`image->width*image->height*4`); 1 where they index by pixel.
constexpr int elements_per_pixel[first_compressed_format] = {1, 1, 2, 1, 3, 1, 1, 4,
                                                             1, 3, 4, 1, 3, 4};

int elements_of(int format) {
    return format >= 1 && format < first_compressed_format ? elements_per_pixel[format] : 1;
}

constexpr int64_t int_min = INT32_MIN, int_max = INT32_MAX;

// A product formed left to right in int, as C forms it: false as soon as a
// partial product leaves the range.
bool int_product(std::initializer_list<int64_t> factors, int64_t &product) {
    product = 1;
    for (int64_t factor : factors) {
        product *= factor;
        if (product < int_min || product > int_max)
            return false;
    }
    return true;
}

bool fits_int(std::initializer_list<int64_t> factors) {
    int64_t product;
    return int_product(factors, product);
}

// Whether a float converts to int, truncated, with a defined result.
bool converts(float value) { return value >= -2147483648.0f && value < 2147483648.0f; }

// Every in-place operation, ExportImage and LoadImageColors start with
// `if ((image->data == NULL) || (image->width == 0) || (image->height == 0)) return`.
bool returns_at_once(const Image &image) {
    return !image.data || image.width == 0 || image.height == 0;
}

// A whole-image read through LoadImageColors or LoadImageDataNormalized:
// `i < image.width*image.height` and the index `k` that ends at
// width*height times its step.
bool whole_read_fits(const Image &image) {
    return fits_int({image.width, image.height, elements_of(image.format)});
}

// The lower-case extension IsFileExtension compares: from the last dot of
// the whole name (GetFileExtension's strrchr), none when the name starts
// with it; TextToLower changes A to Z only.
bool has_extension(const char *file_name, const char *extension) {
    const char *dot = std::strrchr(file_name, '.');
    if (!dot || dot == file_name || std::strlen(dot) != std::strlen(extension))
        return false;
    for (size_t i = 0; dot[i]; ++i) {
        char c = dot[i] >= 'A' && dot[i] <= 'Z' ? char(dot[i] + 32) : dot[i];
        if (c != extension[i])
            return false;
    }
    return true;
}

}  // namespace

int64_t pixel_data_bytes(int width, int height, int format) {
    // GetPixelDataSize: `(int)(bytesPerPixel*width*height)` in double, then
    // the 4x4-block minimum of the compressed formats; here in 64 bits.
    double bytes = double(bits_of(format)) / 8.0 * width * height;
    if (width < 4 && height < 4) {
        if (format >= 14 && format < 16)
            return 8;
        if (format >= 16 && format < 24)
            return 16;
    }
    return bytes >= 9.2e18 ? INT64_MAX : bytes <= -9.2e18 ? INT64_MIN : int64_t(bytes);
}

bool pixel_data_size_fits(int width, int height, int format) {
    double bytes = double(bits_of(format)) / 8.0 * width * height;
    return bytes > -2147483649.0 && bytes < 2147483648.0;
}

const char *color_refusal(const Image &image, int x, int y) {
    // GetImageColor reads only a point inside, and only for the formats of
    // its switch; the index is `(y*image.width + x)*4 + 3` for R8G8B8A8.
    if (x < 0 || x >= image.width || y < 0 || y >= image.height ||
        image.format < 1 || image.format >= first_compressed_format)
        return nullptr;
    if (!image.data)
        return "Image has no pixel data";
    int64_t row;
    if (!int_product({y, image.width}, row))
        return invalid_image;
    int elements = elements_of(image.format);
    // R32G32B32A32 and R16G16B16A16 read only `[(y*image.width + x)*4]`.
    int last = image.format == 10 || image.format == 13 ? 0 : elements - 1;
    int64_t index;
    if (!int_product({row + x, elements}, index) || index + last > int_max)
        return invalid_image;
    return nullptr;
}

const char *export_refusal(const Image &image, const char *file_name) {
    if (returns_at_once(image))
        return nullptr;
    // The writers get the pixels as they are for these four formats, and
    // LoadImageColors' RGBA copy for any other (line 643).
    int channels = 4;
    bool as_colors = false;
    switch (image.format) {
    case 1: channels = 1; break;
    case 2: channels = 2; break;
    case 4: channels = 3; break;
    case 7: channels = 4; break;
    default: as_colors = true;
    }
    const bool png = has_extension(file_name, ".png"), bmp = has_extension(file_name, ".bmp"),
               jpg = has_extension(file_name, ".jpg") || has_extension(file_name, ".jpeg"),
               raw = has_extension(file_name, ".raw");
    const int64_t x = image.width, y = image.height;
    if (x < 0 || y < 0) {
        // LoadImageColors allocates `image.width*image.height*sizeof(Color)`
        // (line 2938); the PNG writer `(x*n+1) * y` bytes (stb_image_write.h
        // line 1144); the JPG writer tests for 0 only (line 1474) and writes
        // a file of no pixels; `.raw` hands a negative size to fwrite. The
        // BMP writer returns 0 (line 480), the QOI writer refuses the size
        // (qoi.h line 369), and this build has no TGA or KTX writer: those
        // return false untouched.
        if (as_colors || png || jpg || raw)
            return invalid_image;
        return nullptr;
    }
    if (as_colors && !whole_read_fits(image))
        return invalid_image;
    // LoadImageColors fills its block only for formats 1 to 13 (lines 2940
    // and 2953): for any other the PNG, BMP and JPG writers save
    // uninitialised memory and report success.
    if (as_colors && (image.format < 1 || image.format >= first_compressed_format) &&
        (png || bmp || jpg))
        return invalid_image;
    int64_t product, index;
    if (png) {
        // stbi_write_png_to_mem allocates `(x*n+1) * y` bytes (line 1144);
        // stbi_zlib_compress's stored-block test, `data_len + 2 +
        // ((data_len+32766)/32767)*5` (line 985), wraps negative for
        // data_len above 2 147 156 000 and then copies 32 767-byte blocks
        // into its small output.
        int64_t data_len;
        if (!fits_int({x, channels}) || !int_product({x * channels + 1, y}, data_len) ||
            !int_product({(data_len + 32766) / 32767, 5}, product) ||
            !fits_int({data_len + 32766}) || !fits_int({data_len + 2 + product}))
            return invalid_image;
    }
    if (bmp) {
        // stbiw__write_pixels reads `data + (j*x+i)*comp` (line 470), j from
        // y-1 down; the file header holds `14+40+(x*3+pad)*y` or, for 4
        // channels, `14+108+x*y*4` (lines 499, 507).
        if (!int_product({y - 1, x}, product) || !int_product({product + x - 1, channels}, index))
            return invalid_image;
        int64_t pad = (-x * 3) & 3, header;
        bool header_fits = channels == 4 ? int_product({x, y, 4}, header)
                                         : fits_int({x, 3}) && int_product({x * 3 + pad, y}, header);
        if (!header_fits || !fits_int({header + (channels == 4 ? 122 : 54)}))
            return invalid_image;
    }
    if (jpg) {
        // stbi_write_jpg_core reads `base_p + col*comp`, `base_p` being
        // `clamped_row*width*comp` (lines 1540, 1543).
        if (!int_product({y - 1, x, channels}, product) ||
            !fits_int({product + (x - 1) * channels}))
            return invalid_image;
    }
    // `.raw` saves GetPixelDataSize(image.width, image.height, image.format) bytes.
    if (raw && !pixel_data_size_fits(image.width, image.height, image.format))
        return invalid_image;
    return nullptr;
}

const char *flip_refusal(const Image &image) {
    if (returns_at_once(image) || image.format >= first_compressed_format)
        return nullptr;
    // A negative size makes `RL_MALLOC(image->width*image->height*bytesPerPixel)`
    // fail and the rows copy from before the block, or lose the pixels.
    if (image.width < 0 || image.height < 0)
        return invalid_image;
    // The block, and the offset `offsetSize` that ends at the same size.
    if (!fits_int({image.width, image.height, bytes_per_pixel(image.format)}))
        return invalid_image;
    return nullptr;
}

const char *format_refusal(const Image &image, int format) {
    // ImageFormat converts only between two uncompressed formats, the image's
    // own number being any below them.
    if (returns_at_once(image) || format == 0 || format == image.format ||
        image.format >= first_compressed_format || format >= first_compressed_format)
        return nullptr;
    // A negative format frees the pixels and allocates none (the switch on
    // the new format has no case for it).
    if (format < 0)
        return "Invalid pixel format";
    // LoadImageDataNormalized's switch has no case for a format below 1
    // (line 5422): the new pixels would be uninitialised memory.
    if (image.format < 1 || image.width < 0 || image.height < 0)
        return invalid_image;
    // LoadImageDataNormalized reads the whole image; the conversion then
    // allocates and loops over `image->width*image->height*4` elements.
    if (!whole_read_fits(image) || !fits_int({image.width, image.height, elements_of(format)}))
        return invalid_image;
    // With mipmaps, ImageMipmaps sums the levels' GetPixelDataSize in int.
    if (image.mipmaps > 1) {
        int64_t total = 0;
        int width = image.width, height = image.height;
        for (;;) {
            if (!pixel_data_size_fits(width, height, format))
                return invalid_image;
            total += pixel_data_bytes(width, height, format);
            if (total > int_max)
                return invalid_image;
            if (width == 1 && height == 1)
                break;
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
        }
    }
    return nullptr;
}

const char *crop_refusal(const Image &image, Rectangle crop) {
    if (returns_at_once(image))
        return nullptr;
    // ImageCrop's clamping, in float as there.
    float width = float(image.width), height = float(image.height);
    if (crop.x < 0) {
        crop.width += crop.x;
        crop.x = 0;
    }
    if (crop.y < 0) {
        crop.height += crop.y;
        crop.y = 0;
    }
    if (crop.x + crop.width > width)
        crop.width = width - crop.x;
    if (crop.y + crop.height > height)
        crop.height = height - crop.y;
    if (crop.x > width || crop.y > height || image.format >= first_compressed_format)
        return nullptr;

    // `RL_MALLOC((int)(crop.width*crop.height)*bytesPerPixel)`, then rows
    // `(int)crop.y` up to `(int)(crop.y + crop.height)` of
    // `(int)crop.width*bytesPerPixel` bytes each, read from
    // `(y*image->width + (int)crop.x)*bytesPerPixel`.
    const char *refused = "Invalid crop rectangle";
    float area = crop.width * crop.height;
    float bottom = crop.y + crop.height;
    if (!converts(area) || !converts(crop.y) || !converts(bottom) || !converts(crop.width) ||
        !converts(crop.height))
        return refused;
    int bpp = bytes_per_pixel(image.format);
    int64_t allocated, row_bytes;
    if (!int_product({int(area), bpp}, allocated) || allocated < 0 ||
        !int_product({int(crop.width), bpp}, row_bytes))
        return refused;
    int64_t first = int(crop.y), end = int(bottom);
    if (end > first) {
        if (!converts(crop.x) || row_bytes < 0)
            return refused;
        int64_t copied, offset;
        // The copies fill the new block row by row, and read the old one,
        // which holds image->width*image->height pixels.
        if (!int_product({end - first, row_bytes}, copied) || copied > allocated)
            return refused;
        if (end > image.height || int64_t(int(crop.x)) + int(crop.width) > image.width)
            return refused;
        int64_t row;
        if (!int_product({end - 1, image.width}, row) ||
            !int_product({row + int(crop.x), bpp}, offset))
            return refused;
    }
    // The image takes `(int)crop.width` and `(int)crop.height`: a negative
    // one would leave a record that describes no block.
    if (int(crop.width) < 0 || int(crop.height) < 0)
        return refused;
    return nullptr;
}

}  // namespace raylib_extra
