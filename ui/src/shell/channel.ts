/**
 * A progress channel from a native command back to the page. The native side numbers its
 * messages from 0; the channel hands them to its handler in that order, each exactly once, however
 * the batches interleave, and knows it is finished once the end marker's index has been reached.
 */
export class Channel<T = unknown> {
  /** Called once per message, in the native side's order. May be set before or after the call. */
  onmessage: (message: T) => void

  #nextIndex = 0
  #endIndex: number | null = null
  #heldBack = new Map<number, T>()

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage
  }

  /** True once every message before the end marker has been handed on. */
  get finished(): boolean {
    return this.#endIndex !== null && this.#nextIndex >= this.#endIndex
  }

  /**
   * Takes message `index` and hands on every message that is now due. A handler that throws
   * does not stop the delivery: its exception goes to `report` and the next message follows.
   */
  receive(index: number, message: T, report: (error: unknown) => void): void {
    if (index === this.#nextIndex && this.#heldBack.size === 0) {
      // The usual case: the next message, nothing held back.
      this.#nextIndex += 1
      this.#hand(message, report)
      return
    }
    if (!Number.isInteger(index) || index < this.#nextIndex || this.#heldBack.has(index)) return
    this.#heldBack.set(index, message)
    while (this.#heldBack.has(this.#nextIndex)) {
      const due = this.#heldBack.get(this.#nextIndex) as T
      this.#heldBack.delete(this.#nextIndex)
      this.#nextIndex += 1
      this.#hand(due, report)
    }
  }

  #hand(message: T, report: (error: unknown) => void): void {
    try {
      this.onmessage(message)
    } catch (error) {
      report(error)
    }
  }

  /** Notes the end marker: `nextIndex` is the index after the channel's last message. */
  end(nextIndex: number): void {
    if (Number.isInteger(nextIndex)) this.#endIndex = nextIndex
  }
}
