#pragma once
// Peripheral bus clocks and resets. Each value names one peripheral's clock in its group of
// the clock controller; the group values themselves stand for nothing (mask 0).
// APB peripherals are checked against misuse (enabling one that runs, resetting or
// disabling one that is off all crash), which catches drivers initialised twice.

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalBusAHB1_GRP1,
    VeskHalBusGPDMA1,
    VeskHalBusCORDIC,
    VeskHalBusFMAC,
    VeskHalBusMDF1,
    VeskHalBusFLASH,
    VeskHalBusCRC,
    VeskHalBusTSC,
    VeskHalBusRAMCFG,
    VeskHalBusDMA2D,
    VeskHalBusGFXMMU,
    VeskHalBusGPU2D,
    VeskHalBusGTZC1,
    VeskHalBusBKPSRAM,
    VeskHalBusSRAM1,

    VeskHalBusAHB2_GRP1,
    VeskHalBusGPIOA,
    VeskHalBusGPIOB,
    VeskHalBusGPIOC,
    VeskHalBusGPIOD,
    VeskHalBusGPIOE,
    VeskHalBusGPIOF,
    VeskHalBusGPIOG,
    VeskHalBusGPIOH,
    VeskHalBusGPIOI,
    VeskHalBusGPIOJ,
    VeskHalBusADC12,
    VeskHalBusDCMI_PSSI,
    VeskHalBusOTG_HS,
    VeskHalBusAES,
    VeskHalBusUSBPHY,
    VeskHalBusRNG,
    VeskHalBusHASH,
    VeskHalBusOCTOSPIM,
    VeskHalBusOTFDEC1,
    VeskHalBusSDMMC1,
    VeskHalBusSDMMC2,
    VeskHalBusSRAM2,
    VeskHalBusSRAM3,

    VeskHalBusAHB3_GRP1,
    VeskHalBusLPGPIO1,
    VeskHalBusPWR,
    VeskHalBusADC4,
    VeskHalBusDAC1,
    VeskHalBusLPDMA1,
    VeskHalBusADF1,
    VeskHalBusGTZC2,
    VeskHalBusSRAM4,

    VeskHalBusAHB2_GRP2,
    VeskHalBusFSMC,
    VeskHalBusOCTOSPI1,
    VeskHalBusOCTOSPI2,
    VeskHalBusHSPI1,
    VeskHalBusSRAM5,

    VeskHalBusAPB1_GRP1,
    VeskHalBusTIM2,
    VeskHalBusTIM3,
    VeskHalBusTIM4,
    VeskHalBusTIM5,
    VeskHalBusTIM6,
    VeskHalBusTIM7,
    VeskHalBusWWDG,
    VeskHalBusSPI2,
    VeskHalBusUSART2,
    VeskHalBusUSART3,
    VeskHalBusUART4,
    VeskHalBusUART5,
    VeskHalBusI2C1,
    VeskHalBusI2C2,
    VeskHalBusCRS,
    VeskHalBusUSART6,

    VeskHalBusAPB1_GRP2,
    VeskHalBusI2C4,
    VeskHalBusLPTIM2,
    VeskHalBusFDCAN1,
    VeskHalBusUCPD1,
    VeskHalBusI2C5,
    VeskHalBusI2C6,

    VeskHalBusAPB2_GRP1,
    VeskHalBusTIM1,
    VeskHalBusSPI1,
    VeskHalBusTIM8,
    VeskHalBusUSART1,
    VeskHalBusTIM15,
    VeskHalBusTIM16,
    VeskHalBusTIM17,
    VeskHalBusSAI1,
    VeskHalBusSAI2,

    VeskHalBusAPB3_GRP1,
    VeskHalBusSYSCFG,
    VeskHalBusSPI3,
    VeskHalBusLPUART1,
    VeskHalBusI2C3,
    VeskHalBusLPTIM1,
    VeskHalBusLPTIM3,
    VeskHalBusLPTIM4,
    VeskHalBusOPAMP,
    VeskHalBusCOMP,
    VeskHalBusVREF,
    VeskHalBusRTCAPB,

    VeskHalBusMAX,
} VeskHalBus;

// Before the scheduler: every APB peripheral held in reset with its clock off.
void vesk_hal_bus_init_early(void);
// The reverse, as the next program expects: all APB clocks on, all APB resets released.
void vesk_hal_bus_deinit_early(void);

// Clock on (read back), then reset released. APB: the clock must be off and the
// peripheral in reset.
void vesk_hal_bus_enable(VeskHalBus bus);
// Reset asserted, then released. APB: the clock must be on and the peripheral out of reset.
void vesk_hal_bus_reset(VeskHalBus bus);
// Reset asserted, then clock off. APB: the clock must be on and the peripheral out of reset.
void vesk_hal_bus_disable(VeskHalBus bus);

#ifdef __cplusplus
}
#endif
