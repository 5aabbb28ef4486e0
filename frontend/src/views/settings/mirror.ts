// The two download sources. The stored value of the mirror is the one the core's downloads
// recognise; a test holds the two sides together.
export const MIRROR_VALUE = "hf-mirror";
export const MODEL_HUB_HOST = "huggingface.co";
export const MIRROR_HOST = "hf-mirror.com";

export const downloadSources = [
  { value: "", label: MODEL_HUB_HOST },
  { value: MIRROR_VALUE, label: `${MIRROR_HOST} (China)` },
] as const;
