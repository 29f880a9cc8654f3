import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { checkUpdate, restartApp, type UpdateHandle, type UpdateProgress } from '../../native/updater'
import { UpdateBanner } from './UpdateBanner'
import { UPDATE_CHECK_INTERVAL_MS, updateTexts } from './updateRules'

vi.mock('../../native/updater', () => ({ checkUpdate: vi.fn(), restartApp: vi.fn() }))

const check = checkUpdate as Mock
const restart = restartApp as Mock

// An offered update whose download the test drives message by message.
function offeredUpdate(version = '0.2.0') {
  let send!: (message: UpdateProgress) => void
  let settle!: { resolve: () => void; reject: (why: unknown) => void }
  const handle: UpdateHandle = {
    version,
    downloadAndInstall: vi.fn(
      (onProgress: (message: UpdateProgress) => void) =>
        new Promise<void>((resolve, reject) => {
          send = (message) => act(() => onProgress(message))
          settle = { resolve, reject }
        }),
    ),
  }
  return { handle, send: (message: UpdateProgress) => send(message), settle: () => settle }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
  check.mockReset().mockResolvedValue(null)
  restart.mockReset().mockResolvedValue(undefined)
})
afterEach(() => vi.useRealTimers())

const strip = () => document.querySelector('[data-slot="update-banner"]')
const flush = () => act(async () => {})

describe('update banner', () => {
  it.each([
    ['no update is offered', () => check.mockResolvedValue(null)],
    ['the feed is unreachable', () => check.mockRejectedValue('feed unreachable')],
  ])('shows nothing when %s', async (_what, arrange) => {
    arrange()
    render(<UpdateBanner />)
    await flush()
    expect(check).toHaveBeenCalledTimes(1)
    expect(strip()).toBeNull()
  })

  it('checks again every six hours and shows an update found later', async () => {
    render(<UpdateBanner />)
    await flush()
    check.mockResolvedValue(offeredUpdate().handle)
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - 1))
    await flush()
    expect(check).toHaveBeenCalledTimes(1)
    act(() => vi.advanceTimersByTime(1))
    await flush()
    expect(strip()?.textContent).toContain(updateTexts.available('0.2.0'))
    expect(strip()?.getAttribute('role')).toBe('status')
  })

  it('keeps the first offered update when a later check offers a newer one', async () => {
    check.mockResolvedValue(offeredUpdate('0.2.0').handle)
    render(<UpdateBanner />)
    await flush()
    check.mockResolvedValue(offeredUpdate('0.3.0').handle)
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS))
    await flush()
    expect(screen.getByText(updateTexts.available('0.2.0'))).toBeTruthy()
  })

  it('installs with the share shown, then restarts', async () => {
    const update = offeredUpdate()
    check.mockResolvedValue(update.handle)
    render(<UpdateBanner />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Jetzt aktualisieren' }))
    expect(strip()?.textContent).toBe(updateTexts.installing(null))
    expect(screen.queryByRole('button')).toBeNull()
    update.send({ event: 'Started', data: { contentLength: 3 } })
    expect(strip()?.textContent).toBe(updateTexts.installing(null))
    const shares: string[] = []
    for (let piece = 0; piece < 3; piece++) {
      update.send({ event: 'Progress', data: { chunkLength: 1 } })
      shares.push(strip()?.textContent ?? '')
    }
    expect(shares).toEqual([33, 67, 100].map((percent) => updateTexts.installing(percent)))
    expect(restart).not.toHaveBeenCalled()
    await act(async () => update.settle().resolve())
    expect(restart).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the download fails', (update: ReturnType<typeof offeredUpdate>) => act(async () => update.settle().reject('signature'))],
    ['the restart fails', async (update: ReturnType<typeof offeredUpdate>) => {
      restart.mockRejectedValue('restart refused')
      await act(async () => update.settle().resolve())
    }],
  ])('offers a retry with the same update when %s, unmoved by later checks', async (_what, fail) => {
    const update = offeredUpdate()
    check.mockResolvedValue(update.handle)
    render(<UpdateBanner />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Jetzt aktualisieren' }))
    update.send({ event: 'Started', data: { contentLength: 4 } })
    update.send({ event: 'Progress', data: { chunkLength: 2 } })
    await fail(update)
    expect(strip()?.textContent).toContain(updateTexts.failed)
    check.mockResolvedValue(offeredUpdate('0.3.0').handle)
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS))
    await flush()
    expect(strip()?.textContent).toContain(updateTexts.failed)
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }))
    expect(strip()?.textContent).toBe(updateTexts.installing(null))
    expect(update.handle.downloadAndInstall).toHaveBeenCalledTimes(2)
  })

  it('stops checking and drops late answers once it is gone', async () => {
    let answer!: (handle: UpdateHandle) => void
    check.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const { unmount } = render(<UpdateBanner />)
    unmount()
    await act(async () => answer(offeredUpdate().handle))
    vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS * 3)
    expect(check).toHaveBeenCalledTimes(1)
  })
})
