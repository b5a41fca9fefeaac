// The currency symbols offered before "another currency".
export const CURRENCY_PRESETS = ['ر.س', 'د.إ', 'ج.م', 'د.ك', 'د.ب', 'ر.ق', 'ر.ع', 'د.أ', 'ل.ل', '$', '€'];
