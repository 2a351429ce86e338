// The emulated board's services to the smoke test.
#pragma once

// Attaches UART0 as the log port (vesk_init must have run).
void an505_log_to_uart(void);
