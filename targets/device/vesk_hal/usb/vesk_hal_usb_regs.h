#pragma once
// Registers of the USB-C port outside UCPD1: the OTG high-speed controller's session
// override, its PHY's control in SYSCFG, the PHY clock selection, and the power
// controller's USB supply bits. Shared by the port's drivers and the
// simulated board.

#include <stdint.h>

// OTG_HS: GOTGCTL with the VBUS-valid override (enable and value).
inline constexpr uint32_t VESK_OTG_HS_BASE = 0x42040000u;
inline constexpr uint32_t VESK_OTG_HS_SIZE = 0x1000u;
inline constexpr uint32_t VESK_OTG_GOTGCTL = 0x000u;
inline constexpr uint32_t VESK_OTG_GOTGCTL_VBVALOEN = 1u << 2;
inline constexpr uint32_t VESK_OTG_GOTGCTL_VBVALOVAL = 1u << 3;

// SYSCFG OTGHSPHYCR (from VESK_SYSCFG_BASE): PHY enable and its reference clock (CLKSEL 3:
// 16 MHz).
inline constexpr uint32_t VESK_SYSCFG_OTGHSPHYCR = 0x74u;
inline constexpr uint32_t VESK_SYSCFG_OTGHSPHYCR_EN = 1u << 0;
inline constexpr uint32_t VESK_SYSCFG_OTGHSPHYCR_CLKSEL_SHIFT = 2;
inline constexpr uint32_t VESK_SYSCFG_OTGHSPHYCR_CLKSEL = 0xFu << VESK_SYSCFG_OTGHSPHYCR_CLKSEL_SHIFT;
inline constexpr uint32_t VESK_SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ = 3u << VESK_SYSCFG_OTGHSPHYCR_CLKSEL_SHIFT;

// RCC CCIPR2 OTGHSSEL (bits 27:26): the PHY's kernel clock; 0 is the 16 MHz HSE.
inline constexpr uint32_t VESK_RCC_CCIPR2_OTGHSSEL_SHIFT = 26;
inline constexpr uint32_t VESK_RCC_CCIPR2_OTGHSSEL = 3u << VESK_RCC_CCIPR2_OTGHSSEL_SHIFT;

// PWR: SVMCR USV (the USB supply valid) with its monitor UVMEN; VOSR USBPWREN and USBBOOSTEN
// (the PHY's supply and booster). The dead-battery pull-downs (UCPDR) are in vesk_hal_pwr_regs.h.
inline constexpr uint32_t VESK_PWR_SVMCR_UVMEN = 1u << 24;
inline constexpr uint32_t VESK_PWR_SVMCR_USV = 1u << 28;
inline constexpr uint32_t VESK_PWR_VOSR_USBBOOSTEN = 1u << 20;
inline constexpr uint32_t VESK_PWR_VOSR_USBPWREN = 1u << 21;
