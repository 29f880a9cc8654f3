import { useLayoutEffect, useRef, useState } from 'react'
import { backend } from '../../backend/pageBackend'
import { AreaFailed, ErrorBoundary } from '../../components/ErrorBoundary'
import { Notice } from '../../components/Notice'
import { FALLBACK_TEXT } from '../../native/nativeBridge'
import { AutomationList } from '../automation-list/AutomationList'
import { AutomationView } from '../automation-view/AutomationView'
import { automationPageKey, chooseMainArea, displayName, mainAreaKey, texts } from './shellRules'
import { Sidebar } from './Sidebar'
import { useShellData } from './useShellData'

export type AppShellProps = { userId: string; email: string }

/** The signed-in application: sidebar, and the list or one automation's page. */
export function AppShell({ userId, email }: AppShellProps) {
  const { appInfo, profile, entitlements, loadError, reload } = useShellData(userId)
  const [selectedSlug, setSelectedSlug] = useState<string | null>(null)
  const main = chooseMainArea({ profile, entitlements, selectedSlug, appInfo })
  const clearSelection = () => setSelectedSlug(null)
  const mainElement = useRef<HTMLElement>(null)
  const mainKey = mainAreaKey(main)
  // The main area scrolls as one: a page opened from a scrolled list would open mid-way.
  useLayoutEffect(() => {
    if (mainElement.current) mainElement.current.scrollTop = 0
  }, [mainKey])

  // Sign-out's answer does not matter: the gate follows the auth event.
  const signOut = () => void backend.signOut().catch(() => undefined)

  return (
    <div className="flex h-full">
      <ErrorBoundary fallback={null}>
        <Sidebar
          name={displayName(profile, email)}
          orgName={profile?.org_name ?? ''}
          version={appInfo?.version}
          onAutomations={clearSelection}
          onSignOut={signOut}
        />
      </ErrorBoundary>
      <main ref={mainElement} className="min-w-0 flex-1 overflow-y-auto focus-visible:-outline-offset-2">
        {/* A page that cannot be drawn shows a notice; the sidebar leads back to the list. */}
        <ErrorBoundary key={mainKey} fallback={<AreaFailed>{FALLBACK_TEXT}</AreaFailed>}>
          {main.kind === 'no-company' && (
            <div className="mx-auto max-w-2xl p-10">
              <Notice tone="warning">{texts.noCompany}</Notice>
            </div>
          )}
          {main.kind === 'automation' && (
            <AutomationView
              key={automationPageKey(main.entitlement)}
              entitlement={main.entitlement}
              profile={main.profile}
              app={main.app}
              onBack={clearSelection}
            />
          )}
          {main.kind === 'list' && (
            <AutomationList
              entitlements={entitlements}
              error={loadError}
              app={main.app}
              onOpen={setSelectedSlug}
              onReload={reload}
            />
          )}
        </ErrorBoundary>
      </main>
    </div>
  )
}
