// The read-aloud player's shape as the frame and the views see it (the player is `useReader`).

export interface ReaderState {
  id: string;
  total: number;
  ready: number;
  playing: number;
  done: boolean;
  paused: boolean;
  buffering: boolean;
  title?: string;
  error?: string;
}

export interface Reader {
  state: ReaderState | null;
  start: (text: string, engine: string, voice?: string, rate?: number, speaker?: number, title?: string) => Promise<void>;
  stop: () => void;
  toggle: () => void;
}
