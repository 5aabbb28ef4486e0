// What the home header says at a given hour.

export function greeting(hour: number): string {
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

/** The time-of-day mood the stylesheet tints the header by. */
export function timeOfDay(hour: number): "night" | "morning" | "day" | "evening" {
  if (hour < 6) return "night";
  if (hour < 11) return "morning";
  if (hour < 18) return "day";
  if (hour < 22) return "evening";
  return "night";
}
