#pragma once

#include <QColor>
#include <QRgb>

#include <array>

// The one light palette. Other code names a colour by its role, never by a literal.
namespace veldra::palette {

inline constexpr QRgb brand = 0xFF1E40AF;
inline constexpr QRgb brandTint = 0xFFEFF6FF;
inline constexpr QRgb ink = 0xFF0F172A;
inline constexpr QRgb muted = 0xFF64748B;
inline constexpr QRgb subtle = 0xFF94A3B8;
inline constexpr QRgb border = 0xFFE2E8F0;
inline constexpr QRgb strongBorder = 0xFFCBD5E1;
inline constexpr QRgb canvas = 0xFFF8FAFC;
inline constexpr QRgb surface = 0xFFFFFFFF;
inline constexpr QRgb neutralTint = 0xFFF1F5F9;
inline constexpr QRgb track = 0xFFE8EDF3;
inline constexpr QRgb success = 0xFF10B981;
inline constexpr QRgb successTint = 0xFFECFDF5;
inline constexpr QRgb warning = 0xFFF59E0B;
inline constexpr QRgb warningTint = 0xFFFEFCE8;
inline constexpr QRgb danger = 0xFFEF4444;
inline constexpr QRgb dangerTint = 0xFFFEF2F2;
inline constexpr QRgb urgent = 0xFFEA580C;
inline constexpr QRgb avatarBlue = 0xFF3B60D0;
inline constexpr QRgb avatarAmber = 0xFFB45309;
inline constexpr QRgb cardShadow = 0x0A0F172A;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;

// Avatars pick from this list by position (or by user id, see AppAvatar).
inline constexpr std::array<QRgb, 6> avatarColors{brand, warning, ink, muted, avatarBlue, avatarAmber};

// QColor of a role, optionally at an opacity (0..1) on top of its own alpha.
inline QColor color(QRgb rgba, qreal opacity = 1.0)
{
    QColor c = QColor::fromRgba(rgba);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

} // namespace veldra::palette
