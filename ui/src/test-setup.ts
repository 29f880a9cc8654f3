import { cleanup, configure } from '@testing-library/react'
import { afterEach } from 'vitest'

// findBy and waitFor give up after 1 s by default; on a loaded machine the first drawing of a
// screen can take longer. Failing still names what did not appear, well within the test's limit.
configure({ asyncUtilTimeout: 10_000 })

afterEach(cleanup)
