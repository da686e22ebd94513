// One accepted support message per install in any twelve hours. Refused attempts do not move
// the window: it runs from the last message that was accepted.

export const SUPPORT_INTERVAL_MS = 12 * 60 * 60 * 1000;

export class SupportLimiter {
  #lastAccepted = new Map();
  #now;

  constructor(now = () => Date.now()) {
    this.#now = now;
  }

  // True when the message is accepted (and counted), false when the install must wait.
  admit(installId) {
    const now = this.#now();
    const last = this.#lastAccepted.get(installId);
    if (last !== undefined && now - last < SUPPORT_INTERVAL_MS) return false;
    this.#lastAccepted.set(installId, now);
    return true;
  }
}
